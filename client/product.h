// Product texts shown to the member. Overridable at build time.
#pragma once

#ifndef KAV_COPYRIGHT
#define KAV_COPYRIGHT "Copyright (c) 2026 The KAV Team"
#endif
#ifndef KAV_WEB_ADDRESS
#define KAV_WEB_ADDRESS "http://www.kav.example/"
#endif

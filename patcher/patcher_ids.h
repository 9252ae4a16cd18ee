// Resource identifiers of KAVPatch's window.
#pragma once
#define IDD_PATCHER 101
#define IDC_PATCH_PROGRESS 1000
#define IDC_PATCH_STATUS 1001

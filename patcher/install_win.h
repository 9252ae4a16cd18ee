// Puts extracted files in place without ever leaving a half-updated program: every file is
// first extracted into a staging folder; then each one already in place is kept aside under
// a ".kavold" name while the new one moves in. Only when every move succeeded are the old
// files deleted; on any failure the moved files go back and the old ones return.
#pragma once
#include <string>
#include <vector>

// Every file below folder, as paths relative to it ('\' between steps).
std::vector<std::string> FilesBelow(const std::string& folder);
// Removes a folder with all it holds; true when it is gone.
bool RemoveFolder(const std::string& folder);
// Moves every file of staging (ending in '\') into target (ending in '\'). False, with the
// target as it was, when any move failed or any file may not go in (ace::UpdateNameRefusal,
// or a folder in its place); *failed names the file.
bool CommitStaging(const std::string& staging, const std::string& target, std::string* failed);

// A probe of a folder's lock (platformLockFolder) for the tests: the product only ever waits for it.
#pragma once

// Whether nobody holds the folder's lock now: it is taken once without waiting, and let go again.
bool folderLockIsFree(const char* folder);

// Internal to the platform layer: the helpers of pl_file.cpp that its Windows side
// (pl_file_win.cpp) shares.
#pragma once

#include <stddef.h>

#include <string>

// 1 when this call of the given fault kind must fail (see pl_file_fault_set).
int pl_file_fault_hit(int kind);

// 1 for a non-empty, valid UTF-8 path; 0 with errno EINVAL otherwise.
int pl_file_check_path(const char *path);

// The checks before pl_file_replace_ex writes: a valid path, data for a non-empty length, a
// target that may be replaced; then the temporaries a killed writer left beside it are
// removed. 1 to go on; 0 with errno set.
int pl_file_replace_begin(const char *path, const void *data, size_t len);
// The next temporary name beside path: "<path>.tmp-<process id>-<count>".
std::string pl_file_replace_temporary(const char *path);

// Internal to the platform layer: the helpers of pl_file.cpp that its Windows side
// (pl_file_win.cpp) shares.
#pragma once

// 1 when this call of the given fault kind must fail (see pl_file_fault_set).
int pl_file_fault_hit(int kind);

// 1 for a non-empty, valid UTF-8 path; 0 with errno EINVAL otherwise.
int pl_file_check_path(const char *path);

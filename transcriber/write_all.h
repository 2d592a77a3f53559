#pragma once

#include <string>

/// Writes all of `bytes` to `fd`: waits while a non-blocking descriptor is full,
/// resumes after a partial write, retries an interrupted one. False when the
/// descriptor fails otherwise (its reader gone, say).
bool write_all(int fd, const std::string& bytes);

#pragma once

#include <cstdint>
#include <string>

/// Escapes the bytes of `text` (up to its first NUL) for use between the quotes
/// of a JSON string. Bytes from 0x20 up, UTF-8 or not, pass through unchanged.
std::string escape_json_string(const char* text);

/// Gives events a descriptor of their own, a copy of standard output, and points
/// descriptor 1 at standard error: whatever else the process or its children
/// write to standard output (the library's prints, a crash handler's debugger)
/// then lands among the diagnostics, never among the events.
void open_event_channel();

/// {"type":"status",...} on the event channel (standard output), written whole before it
/// returns (waiting while a non-blocking descriptor is full).
void print_status_event(const char* message);

/// {"type":"error",...} on standard error, written whole, after what standard error holds.
void print_error_event(const char* message);

/// {"type":"segment",...} on the event channel, written whole. `text` is escaped here;
/// `lang` is a language code and is printed as it is.
void print_segment_event(int32_t index, int64_t start, int64_t end, const std::string& text,
                         bool is_partial, const std::string& lang);

// SPDX-License-Identifier: MIT
#pragma once

// A flat record of named fields as JSON text, which the page's script reads in one call
// (JSON.parse) rather than a field at a time: numbers, truth values and UTF-8 text.

#include <cstdint>
#include <string>
#include <string_view>

class JsonRecord {
public:
    JsonRecord& field(std::string_view name, std::string_view text);
    JsonRecord& field(std::string_view name, const char* text) { return field(name, std::string_view(text)); }
    JsonRecord& field(std::string_view name, std::uint64_t number);
    JsonRecord& field(std::string_view name, bool truth);
    // The record's text, closed.
    const std::string& text();

private:
    void name(std::string_view name);
    std::string text_ = "{";
    bool closed_ = false;
};

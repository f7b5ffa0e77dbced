// SPDX-License-Identifier: MIT
#include "json_record.hpp"

#include <array>

// Builds the JSON text by appending to text_, which begins as an opening brace: each field call
// writes its key through name, then its value, and returns the record so that calls chain. The
// first text() adds the closing brace, so the fields go in before it.
void JsonRecord::name(std::string_view name)
{
    // A length of 1 is the brace alone: the first field takes no comma.
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += '"';
    text_ += name;
    text_ += "\":";
}

JsonRecord& JsonRecord::field(std::string_view name, std::string_view text)
{
    this->name(name);
    text_ += '"';
    constexpr std::array<char, 16> HEX = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += c;
        } else if (byte < 0x20) {
            text_ += "\\u00";
            text_ += HEX[byte >> 4];
            text_ += HEX[byte & 15];
        } else {
            text_ += c;  // UTF-8 as it is: the names are well-formed UTF-8 (shown_name)
        }
    }
    text_ += '"';
    return *this;
}

JsonRecord& JsonRecord::field(std::string_view name, std::uint64_t number)
{
    this->name(name);
    text_ += std::to_string(number);
    return *this;
}

JsonRecord& JsonRecord::field(std::string_view name, bool truth)
{
    this->name(name);
    text_ += truth ? "true" : "false";
    return *this;
}

const std::string& JsonRecord::text()
{
    if (!closed_) {
        text_ += '}';
        closed_ = true;
    }
    return text_;
}

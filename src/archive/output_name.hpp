// SPDX-License-Identifier: MIT
#pragma once

// How the tool names files: the rules the command line follows, which the browser page takes from
// here too (web/search_export.cpp), so that both name a file alike.

#include <string>
#include <string_view>

// The name with the default extension added when it holds no "." anywhere, a directory's
// included; an extension is never replaced.
std::string with_default_extension(std::string_view name, std::string_view extension);

// An output name for a single name that is both the input and the output: the input without the
// extension of its last part, which then gets ".lzh" by default (game.exe: game), or with ".lzh"
// itself where the rest still holds a "." (d.1/game: d.1/game.lzh); never the input itself.
std::string suggested_output_name(const std::string& input_name);

// The file that the suggestion writes: the suggested name with its default extension
// (game.exe: game.lzh, game.lzh: game-plain.lzh).
std::string converted_name(const std::string& input_name);

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Makes the one self-contained page: the template with the compiled search (its WebAssembly
inside it) and the page's script inline, and a Content-Security-Policy that lets in exactly that
script and the template's style, and nothing from anywhere else. Its first comment gives
lzhstrip's own licence (the project's LICENSE) and names what it carries of others' code: the
emscripten runtime and the libraries it compiled into the search, with the licences that
COPYRIGHT, emscripten's copyright file, gives them (in Debian's machine-readable form, the
paragraph for all of emscripten's files with the licences it names, and those of the
libraries; else the file whole); and lhasa's decoders, with lhasa's notice (LHASA_COPYING).

    make_page.py TEMPLATE SEARCH_JS OUTPUT VERSION EMSCRIPTEN COPYRIGHT LHASA_VERSION LHASA_COPYING SCRIPT...

VERSION is lzhstrip's, EMSCRIPTEN names the emscripten that built the search, LHASA_VERSION is a
file whose line names the lhasa source package the decoders were built from. The SCRIPTs are the
page's script, its rooms in the order they run in, joined into one.
"""
import base64
import hashlib
import os
import re
import sys


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode() + "'"


def runtime_licence(copyright_text):
    """From a copyright file of Debian's format, the paragraph for every file ("Files: *") and
    the licence paragraphs it names; from any other, the whole text."""
    paragraphs = copyright_text.split("\n\n")
    everything = next((p for p in paragraphs if re.match(r"Files:\s*\*\s*\n\S", p)), None)
    if everything is None:
        return copyright_text.strip()
    licence = re.search(r"^License: (.*)$", everything, re.M).group(1)
    names = re.split(r" or | and ", licence)
    texts = [p for p in paragraphs if re.match(r"License: (\S+)\n", p) and p.split("\n", 1)[0][9:] in names]
    return "\n\n".join([everything] + list(dict.fromkeys(texts)))


# The libraries emscripten compiled into the search, as its linker's trace and the module's
# function names show them, each by the files of emscripten's copyright file that cover it.
LINKED_LIBRARIES = ["system/lib/libc/musl/*", "system/lib/libcxx/*", "system/lib/libcxxabi/*", "system/lib/dlmalloc.c"]


def library_licences(copyright_text):
    """The paragraphs of a copyright file of Debian's format for LINKED_LIBRARIES, with the
    licence paragraphs they name and give no text of; "" from any other file."""
    paragraphs = copyright_text.split("\n\n")
    chosen = [p for pattern in LINKED_LIBRARIES for p in paragraphs
              if re.match(r"Files:\s*" + re.escape(pattern) + r"\s*\n", p)]
    names = [re.search(r"^License: (.*)$", p, re.M).group(1) for p in chosen]
    # A licence "X with Y exception": X's own paragraph, and the exception's text wherever the
    # file gives it (in the paragraph of other files under it).
    names += [name.split(" with ")[0] for name in names if " with " in name]
    texts = [p for p in paragraphs if re.match(r"License: (.*)\n", p) and p.split("\n", 1)[0][9:] in names]
    for name in names:
        given = re.search(r"^License: " + re.escape(name) + r"\n((?: .*\n?)+)", copyright_text, re.M)
        if given and not any(f"License: {name}\n " in p for p in chosen + texts):
            texts.append(f"License: {name}\n" + given.group(1).rstrip("\n"))
    # A licence the file gives by reference to the system's copy, given whole: the page's reader
    # has no such copy.
    for number, text in enumerate(texts):
        reference = re.search(r"^Reference: (/usr/share/common-licenses/\S+)$", text, re.M)
        if reference and os.path.isfile(reference.group(1)):
            with open(reference.group(1), encoding="utf-8") as f:
                texts[number] = text + "\n" + "\n".join(" " + line if line.strip() else " ." for line in
                                                      f.read().strip("\n").splitlines())
    return "\n\n".join(dict.fromkeys(chosen + texts))


def notice(version, emscripten, copyright_path, lhasa_version_path, lhasa_copying_path):
    with open(copyright_path, encoding="utf-8") as f:
        copyright_text = f.read()
    licence = runtime_licence(copyright_text)
    libraries = "\n\n".join(p for p in library_licences(copyright_text).split("\n\n") if p not in licence.split("\n\n"))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "LICENSE"), encoding="utf-8") as f:
        own = f.read().strip()
    with open(lhasa_version_path, encoding="utf-8") as f:
        lhasa = f.read().strip()
    with open(lhasa_copying_path, encoding="utf-8") as f:
        lhasa_licence = f.read().strip()
    # SPDX names: Debian's copyright files call MIT "Expat".
    text = (f"lzhstrip {version}, the browser page. lzhstrip is under the MIT licence (SPDX: MIT):\n\n{own}\n\n"
            f"Besides lzhstrip's own code, the archive search compiled to WebAssembly, it carries the\n"
            f"JavaScript runtime of {emscripten}, which built the search, and emscripten's memset,\n"
            f"memcpy and sbrk, under MIT OR NCSA; and, compiled into the search from emscripten's copies,\n"
            f"musl's strlen (MIT), parts of LLVM's libc++ and libc++abi (strings, operator new and\n"
            f"delete, type information; Apache-2.0 WITH LLVM-exception) and Doug Lea's malloc\n"
            f"(CC0-1.0), as {copyright_path} gives them:\n\n{licence}\n" + (f"\n{libraries}\n" if libraries else "") +
            f"\nIt carries the decoders of {lhasa}, compiled to WebAssembly with the search, under the ISC\n"
            f"licence, as lhasa's COPYING gives it:\n\n{lhasa_licence}\n")
    if "-->" in text or "--!>" in text:
        raise SystemExit(f"{copyright_path} holds what would end an HTML comment")
    return f"<!--\n{text}-->\n"


def main():
    if len(sys.argv) < 10:
        raise SystemExit(__doc__)
    template, search_js, output, version, emscripten, copyright_path, lhasa_version, lhasa_copying = sys.argv[1:9]
    scripts = sys.argv[9:]
    with open(template, encoding="utf-8") as f:
        page = f.read().replace("@VERSION@", version)
    texts = []
    for path in [search_js] + scripts:
        with open(path, encoding="utf-8") as f:
            texts.append(f.read().strip())
    script = "\n" + "\n\n".join(texts) + "\n"
    style = re.search(r"<style>(.*?)</style>", page, re.S).group(1)
    # The compiled search is instantiated from bytes: 'wasm-unsafe-eval' allows that, and no
    # other code from a string. The members are unpacked in a worker that runs the page's own
    # script, which the page hands it as a blob: URL (a page opened from the disk has no other
    # place to start it from); worker-src allows a worker from there and from nowhere else, and
    # the worker keeps the page's policy for all it does.
    policy = (f"default-src 'none'; script-src {digest(script)} 'wasm-unsafe-eval'; worker-src blob:; "
              f"style-src {digest(style)}; base-uri 'none'; form-action 'none'")
    page = page.replace("@CONTENT_SECURITY_POLICY@", policy).replace("@SCRIPT@", script)
    page = page.replace("<html", notice(version, emscripten, copyright_path, lhasa_version, lhasa_copying) + "<html", 1)
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the one self-contained page: the template with the compiled search (its WebAssembly
inside it) and the page's script inline, and a Content-Security-Policy that lets in exactly that
script and the template's style, and nothing from anywhere else.

    make_page.py TEMPLATE SEARCH_JS PAGE_JS OUTPUT
"""
import base64
import hashlib
import re
import sys


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode() + "'"


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    template, search_js, page_js, output = sys.argv[1:]
    with open(template, encoding="utf-8") as f:
        page = f.read()
    with open(search_js, encoding="utf-8") as f, open(page_js, encoding="utf-8") as g:
        script = "\n" + f.read().strip() + "\n\n" + g.read().strip() + "\n"
    style = re.search(r"<style>(.*?)</style>", page, re.S).group(1)
    # The compiled search is instantiated from bytes: 'wasm-unsafe-eval' allows that, and no
    # other code from a string.
    policy = (f"default-src 'none'; script-src {digest(script)} 'wasm-unsafe-eval'; style-src {digest(style)}; "
              "base-uri 'none'; form-action 'none'")
    page = page.replace("@CONTENT_SECURITY_POLICY@", policy).replace("@SCRIPT@", script)
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The release scripts refuse what they cannot stand behind: a CHANGELOG.md they cannot read,
a checkout whose files differ from the commit whose time the packages would bear, a checkout
that git refuses, and a release with no one to name as its maintainer. They take the maintainer
as Debian's tools do and keep debian/changelog's entries as they were made, name the files
under terms of their own by what the link drew on, and gather the record's packages as the
whole closure of their dependencies."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
import changelog  # noqa: E402
import debian_build  # noqa: E402
import dist  # noqa: E402
import notices  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


class Changelog(unittest.TestCase):
    def test_reads_the_projects_own(self):
        with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
            found = changelog.versions(f.read())
        self.assertTrue(found and all(items for _, _, items in found))

    def test_joins_an_indented_line_to_its_item(self):
        found = changelog.versions("# Changelog\n\nIntro.\n\n## 1.0.0 (2026-12-20)\n\n- one\n  two\n- three\n")
        self.assertEqual(found[0][2], ["one two", "three"])

    def test_leaves_out_what_is_unreleased(self):
        found = changelog.versions("# Changelog\n\n## Unreleased\n\n- new\n  still\n\n## 1.0.0 (2026-12-20)\n\n- old\n")
        self.assertEqual([(version, items) for version, _, items in found], [("1.0.0", ["old"])])

    def test_refuses_what_it_cannot_read(self):
        for text, line in [("## 1.0.0 (2026-12-20)\n- a\n### Added\n- b\n", 3),
                           ("## 1.0.0 (2026-12-20)\n- a\n## Unreleased\n- b\n", 3),
                           ("## Unreleased\nno item before\n", 2),
                           ("## 1.0.0 (2026-12-20)\n- a\nnot indented\n", 3),
                           ("## 1.0.0 (2026-12-20)\nno item before\n", 2),
                           ("## 1.0.0 2026-12-20\n- a\n", 1)]:
            with self.subTest(text=text), self.assertRaises(SystemExit) as refused:
                changelog.versions(text)
            self.assertIn(f"line {line}:", str(refused.exception))


class ReleaseEpoch(unittest.TestCase):
    def setUp(self):
        self.saved = os.environ.pop("SOURCE_DATE_EPOCH", None)
        self.directory = tempfile.TemporaryDirectory()
        self.source = self.directory.name
        git = ["git", "-C", self.source, "-c", "user.name=t", "-c", "user.email=t@t"]
        subprocess.run(["git", "init", "-q", self.source], check=True)
        with open(os.path.join(self.source, "CHANGELOG.md"), "w", encoding="utf-8") as f:
            f.write("## 1.0.0 (2026-12-20)\n\n- a\n")
        subprocess.run(git + ["add", "CHANGELOG.md"], check=True)
        subprocess.run(git + ["commit", "-q", "-m", "c", "--date=@1766000000"], check=True,
                       env=dict(os.environ, GIT_COMMITTER_DATE="@1766000000"))

    def tearDown(self):
        self.directory.cleanup()
        if self.saved is not None:
            os.environ["SOURCE_DATE_EPOCH"] = self.saved

    def test_a_clean_checkout_bears_its_commits_time(self):
        self.assertEqual(dist.release_epoch(self.source, "1.0.0"), 1766000000)

    def test_refuses_changed_files_naming_them(self):
        with open(os.path.join(self.source, "CHANGELOG.md"), "a", encoding="utf-8") as f:
            f.write("- b\n")
        with open(os.path.join(self.source, "new.txt"), "w", encoding="utf-8") as f:
            f.write("new\n")
        with self.assertRaises(SystemExit) as refused:
            dist.release_epoch(self.source, "1.0.0")
        self.assertIn("CHANGELOG.md", str(refused.exception))
        self.assertIn("new.txt", str(refused.exception))

    def test_no_checkout_takes_the_changelogs_date(self):
        shutil.rmtree(os.path.join(self.source, ".git"))
        self.assertEqual(dist.release_epoch(self.source, "1.0.0"), changelog.version_epoch(
            "## 1.0.0 (2026-12-20)\n\n- a\n", "1.0.0"))

    def test_a_checkout_git_refuses_stops_with_gits_words(self):
        cases = {"its commit gone": self.lose_the_commit}
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            cases["owned by another user"] = lambda: self.own_by(65534)
        for name, spoil in cases.items():
            with self.subTest(name):
                self.setUp()
                spoil()
                with self.assertRaises(SystemExit) as refused:
                    dist.release_epoch(self.source, "1.0.0")
                self.assertIn("failed in", str(refused.exception))
                self.assertIn("fatal:", str(refused.exception))

    def test_the_manual_page_stops_a_release_on_a_checkout_git_refuses(self):
        shutil.copytree(os.path.join(ROOT, "man"), os.path.join(self.source, "man"))
        self.lose_the_commit()
        output = os.path.join(self.source, "lzhstrip.1")
        for release, stops in [("1", True), ("0", False)]:
            with self.subTest(release=release):
                done = subprocess.run(["cmake", f"-DSOURCE={self.source}", "-DVERSION=1.0.0", f"-DOUTPUT={output}",
                                       f"-DRELEASE={release}", "-P", os.path.join(ROOT, "cmake", "manual_page.cmake")],
                                      capture_output=True, text=True)
                self.assertEqual(done.returncode != 0, stops)
                self.assertIn("fatal: bad object HEAD", done.stderr)

    def lose_the_commit(self):
        head = subprocess.run(["git", "-C", self.source, "rev-parse", "HEAD"], capture_output=True, text=True,
                              check=True).stdout.strip()
        os.remove(os.path.join(self.source, ".git", "objects", head[:2], head[2:]))

    def own_by(self, user):
        for path in [self.source] + glob.glob(os.path.join(self.source, "**"), recursive=True):
            os.chown(path, user, user)

    def test_source_date_epoch_decides_when_set(self):
        with open(os.path.join(self.source, "new.txt"), "w", encoding="utf-8") as f:
            f.write("new\n")
        os.environ["SOURCE_DATE_EPOCH"] = "1700000000"
        self.assertEqual(dist.release_epoch(self.source, "1.0.0"), 1700000000)


class Maintainer(unittest.TestCase):
    def test_taken_as_debians_tools_take_it(self):
        for environment, identity in [
                ({"DEBFULLNAME": "Ada Lovelace", "DEBEMAIL": "ada@example.org"}, "Ada Lovelace <ada@example.org>"),
                ({"DEBEMAIL": "Ada Lovelace <ada@example.org>"}, "Ada Lovelace <ada@example.org>"),
                ({"DEBFULLNAME": "Ada", "DEBEMAIL": "Ada Lovelace <ada@example.org>"}, "Ada <ada@example.org>"),
                ({"DEBFULLNAME": "Ada Lovelace"}, None),
                ({"DEBEMAIL": "ada@example.org"}, None),
                ({}, None)]:
            with self.subTest(environment=environment):
                if identity:
                    self.assertEqual(debian_build.identity(environment), identity)
                    continue
                with self.assertRaises(SystemExit) as stopped:
                    debian_build.identity(environment)
                self.assertIn("DEBFULLNAME and DEBEMAIL", str(stopped.exception))


class ReleaseEntry(unittest.TestCase):
    """The copy's debian/control and debian/changelog for the release: the entries as they were
    made, the release's own added when the newest is of another version."""
    KEPT = ("lzhstrip (1.0.0) unstable; urgency=medium\n\n  * First.\n\n"
            " -- Old Hand <old@example.org>  Sun, 20 Dec 2026 10:43:53 +0000\n")
    CONTROL = "Source: lzhstrip\nMaintainer: Old Hand <old@example.org>\nBuild-Depends: cmake\n"
    MARKDOWN = "## 1.1.0 (2026-12-21)\n\n- Second.\n\n## 1.0.0 (2026-12-20)\n\n- First.\n"

    OVERRIDES = "lzhstrip source: package-does-not-install-examples [examples/]\n"

    def prepared(self, copy, version, maintainer):
        os.makedirs(os.path.join(copy, "debian", "source"))
        for name, text in [("debian/changelog", self.KEPT), ("debian/control", self.CONTROL),
                           ("debian/source/lintian-overrides", self.OVERRIDES), ("CHANGELOG.md", self.MARKDOWN)]:
            with open(os.path.join(copy, name), "w", encoding="utf-8") as f:
                f.write(text)
        debian_build.prepare(copy, version, maintainer, 1798016000)
        with open(os.path.join(copy, "debian/changelog"), encoding="utf-8") as f:
            entries = f.read()
        with open(os.path.join(copy, "debian/control"), encoding="utf-8") as f:
            control = f.read()
        with open(os.path.join(copy, "debian/source/lintian-overrides"), encoding="utf-8") as f:
            return entries, control, f.read()

    def test_entries_and_maintainer(self):
        old, ada = "Old Hand <old@example.org>", "Ada <ada@example.org>"
        for version, maintainer, signer, uploaders in [("1.0.0", old, old, None), ("1.0.0", ada, old, old),
                                                       ("1.1.0", ada, ada, None)]:
            with self.subTest(version=version, maintainer=maintainer), tempfile.TemporaryDirectory() as copy:
                entries, control, overrides = self.prepared(copy, version, maintainer)
                self.assertTrue(entries.endswith(self.KEPT))
                self.assertEqual(debian_build.newest_entry(entries), (version, signer))
                if version == "1.1.0":
                    self.assertTrue(entries.startswith(
                        "lzhstrip (1.1.0) unstable; urgency=medium\n\n  * Second.\n\n"
                        " -- Ada <ada@example.org>  Wed, 23 Dec 2026 08:53:20 +0000\n\n"))
                self.assertIn(f"Maintainer: {maintainer}\n", control)
                self.assertEqual(f"Uploaders: {uploaders}\n" in control, uploaders is not None)
                self.assertEqual(overrides, self.OVERRIDES + (debian_build.CO_MAINTAINED if uploaders else ""))

    def test_refuses_a_version_changelog_md_does_not_have(self):
        with tempfile.TemporaryDirectory() as copy, self.assertRaises(SystemExit):
            self.prepared(copy, "2.0.0", "Ada <ada@example.org>")


class OwnTerms(unittest.TestCase):
    def test_files_under_terms_of_their_own(self):
        for path, members, expected in [
                ("/usr/lib/x86_64-linux-gnu/crt1.o", set(), {"glibc start": ["crt1.o"]}),
                ("/usr/lib/aarch64-linux-gnu/rcrt1.o", set(), {"glibc start": ["rcrt1.o"]}),
                ("/usr/lib/aarch64-linux-gnu/crti.o", set(), {"glibc init": ["crti.o"]}),
                ("/usr/lib/x86_64-linux-gnu/libc.a", {"printf.o", "abort.o"}, {}),
                ("/usr/lib/x86_64-linux-gnu/libc.a", {"filedoalloc.o", "wfiledoalloc.o", "abort.o"},
                 {"libio": ["libc.a(filedoalloc.o, wfiledoalloc.o)"]}),
                ("/usr/x86_64-w64-mingw32/lib/libmingwex.a",
                 {"lib64_libmingwex_a-gdtoa.o", "lib64_libmingwex_a-misc.o", "lib64_libmingwex_a-mingw_pformat.o",
                  "lib64_libmingwex_a-strnlen.o"},
                 {"gdtoa": ["libmingwex.a(lib64_libmingwex_a-gdtoa.o, lib64_libmingwex_a-misc.o)"],
                  "pformat": ["libmingwex.a(lib64_libmingwex_a-mingw_pformat.o)"]}),
                ("/usr/lib/gcc/x86_64-linux-gnu/12/libstdc++.a", {"cp-demangle.o", "vterminate.o"},
                 {"demangler": ["libstdc++.a(cp-demangle.o)"]}),
                ("/usr/lib/gcc/x86_64-linux-gnu/12/libstdc++.a", {"vterminate.o"}, {}),
                ("/usr/lib/gcc/x86_64-linux-gnu/12/libgcc.a",
                 {"letf2.o", "unordtf2.o", "sfp-exceptions.o", "_muldi3.o", "addtf3.o", "cas_4_1.o", "fixunstfsi.o",
                  "floatsitf.o", "extenddftf2.o", "trunctfdf2.o", "_fixunsdfsi.o"},
                 {"soft-fp": ["libgcc.a(addtf3.o, extenddftf2.o, fixunstfsi.o, floatsitf.o, letf2.o, trunctfdf2.o, "
                              "unordtf2.o)"]}),
                ("/usr/lib/gcc/x86_64-linux-gnu/12/crtbeginS.o", set(), {})]:
            with self.subTest(path=path, members=members):
                self.assertEqual(notices.exception_parts(path, members), expected)

    def test_a_components_licence_names_only_what_was_linked_of_it(self):
        for files, parts, expected in [
                (["/x/libc.a", "/x/crti.o"], {"glibc init": ["crti.o"]},
                 "LGPL-2.1-or-later AND (LGPL-2.1-or-later WITH GCC-exception-2.0)"),
                (["/x/crti.o", "/x/crtn.o"], {"glibc init": ["crti.o", "crtn.o"]},
                 "LGPL-2.1-or-later WITH GCC-exception-2.0"),
                (["/x/libc.a", "/x/rcrt1.o"], {"glibc start": ["rcrt1.o"], "libio": ["libc.a(filedoalloc.o)"]},
                 "LGPL-2.1-or-later AND ((LGPL-2.1-or-later WITH GCC-exception-2.0) AND LGPL-2.1-or-later) AND "
                 "(LGPL-2.1-or-later AND BSD-3-Clause)"),
                (["/x/libc.a"], {}, "LGPL-2.1-or-later")]:
            with self.subTest(files=files):
                self.assertEqual(notices.licence_of("glibc", {"files": files, "parts": parts}), expected)


class BuildDependsClosure(unittest.TestCase):
    PACKAGES = {
        ("g++-12", "amd64"): {"depends": "gcc-12 (= 1), libstdc++-12-dev (= 1)", "provides": "", "multi-arch": ""},
        ("gcc-12", "amd64"): {"depends": "binutils (>= 2) | binutils-multiarch", "provides": "", "multi-arch": ""},
        ("binutils", "amd64"): {"depends": "", "provides": "", "multi-arch": ""},
        ("libstdc++-12-dev", "amd64"): {"depends": "libc6-dev (>= 2.13-5)", "provides": "", "multi-arch": "same"},
        ("libstdc++-12-dev", "arm64"): {"depends": "libc6-dev (>= 2.13-5)", "provides": "", "multi-arch": "same"},
        ("libc6-dev", "amd64"): {"depends": "linux-libc-dev, libcrypt-dev", "provides": "", "multi-arch": "same"},
        ("libc6-dev", "arm64"): {"depends": "linux-libc-dev, libcrypt-dev", "provides": "", "multi-arch": "same"},
        ("linux-libc-dev", "amd64"): {"depends": "", "provides": "", "multi-arch": "same"},
        ("linux-libc-dev", "arm64"): {"depends": "", "provides": "", "multi-arch": "same"},
        ("libxcrypt-dev", "amd64"): {"depends": "", "provides": "libcrypt-dev", "multi-arch": "same"},
        ("libxcrypt-dev", "arm64"): {"depends": "", "provides": "libcrypt-dev", "multi-arch": "same"},
        ("emscripten", "all"): {"depends": "nodejs (>= 12), node-acorn, python3:any", "provides": "", "multi-arch": ""},
        ("nodejs", "amd64"): {"depends": "", "provides": "", "multi-arch": ""},
        ("node-acorn", "all"): {"depends": "", "provides": "", "multi-arch": ""},
        ("python3", "amd64"): {"depends": "", "provides": "", "multi-arch": "allowed"},
        ("unused", "amd64"): {"depends": "", "provides": "", "multi-arch": ""},
    }

    def test_gathers_every_dependency_in_the_dependers_architecture(self):
        closure = dist.dependency_closure(["g++-12", "libstdc++-12-dev:arm64", "emscripten"], self.PACKAGES, "amd64")
        self.assertEqual(sorted(closure), sorted([
            ("g++-12", "amd64"), ("gcc-12", "amd64"), ("binutils", "amd64"), ("libstdc++-12-dev", "amd64"),
            ("libc6-dev", "amd64"), ("linux-libc-dev", "amd64"), ("libxcrypt-dev", "amd64"),
            ("libstdc++-12-dev", "arm64"), ("libc6-dev", "arm64"), ("linux-libc-dev", "arm64"),
            ("libxcrypt-dev", "arm64"), ("emscripten", "all"), ("nodejs", "amd64"), ("node-acorn", "all"),
            ("python3", "amd64")]))

    def test_refuses_a_root_not_installed(self):
        with self.assertRaises(SystemExit):
            dist.dependency_closure(["clang-14"], self.PACKAGES, "amd64")


if __name__ == "__main__":
    unittest.main()

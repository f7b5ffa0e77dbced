#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The release scripts refuse what they cannot stand behind: a CHANGELOG.md they cannot read,
a checkout whose files differ from the commit whose time the packages would bear, a checkout
that git refuses, and a .deb member they do not know how to normalise. They take the maintainer
as Debian's tools do, name the files under terms of their own by what the link drew on, and
gather the buildinfo's packages as the whole closure of their dependencies."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging"))
import changelog  # noqa: E402
import depends  # noqa: E402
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


class Depends(unittest.TestCase):
    def test_a_cross_builds_libraries_get_the_architectures_own_names(self):
        self.assertEqual(depends.native_names("libc6:arm64 (>= 2.36), libgcc-s1-arm64-cross (>= 3.0), libstdc++6:arm64",
                                              "arm64"), "libc6 (>= 2.36), libgcc-s1 (>= 3.0), libstdc++6")
        self.assertEqual(depends.native_names("libc6 (>= 2.34), libstdc++6 (>= 5)", "amd64"),
                         "libc6 (>= 2.34), libstdc++6 (>= 5)")
        with self.assertRaises(SystemExit):
            depends.native_names("libc6 | libc6.1", "amd64")


class Maintainer(unittest.TestCase):
    def test_taken_as_debians_tools_take_it(self):
        for environment, field, signature in [
                ({"DEBFULLNAME": "Ada Lovelace", "DEBEMAIL": "ada@example.org"},
                 "Ada Lovelace <ada@example.org>", "Ada Lovelace <ada@example.org>"),
                ({"DEBEMAIL": "Ada Lovelace <ada@example.org>"}, "Ada Lovelace <ada@example.org>",
                 "Ada Lovelace <ada@example.org>"),
                ({"DEBFULLNAME": "Ada", "DEBEMAIL": "Ada Lovelace <ada@example.org>"}, "Ada <ada@example.org>",
                 "Ada <ada@example.org>"),
                ({"DEBFULLNAME": "Ada Lovelace"}, "lzhstrip project", "lzhstrip project <>"),
                ({"DEBEMAIL": "ada@example.org"}, "lzhstrip project", "lzhstrip project <>"),
                ({}, "lzhstrip project", "lzhstrip project <>")]:
            with self.subTest(environment=environment):
                self.assertEqual(changelog.maintainer_field(environment), field)
                self.assertEqual(changelog.signature(environment), signature)


class OwnTerms(unittest.TestCase):
    def test_files_under_terms_of_their_own(self):
        for path, members, expected in [
                ("/usr/lib/x86_64-linux-gnu/crt1.o", set(), {"glibc start": ["crt1.o"]}),
                ("/usr/lib/aarch64-linux-gnu/rcrt1.o", set(), {"glibc start": ["rcrt1.o"]}),
                ("/usr/lib/x86_64-linux-gnu/libc.a", {"printf.o", "abort.o"}, {}),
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
                (["/x/libc.a", "/x/crt1.o"], {"glibc start": ["crt1.o"]},
                 "LGPL-2.1-or-later AND (LGPL-2.1-or-later WITH GCC-exception-2.0)"),
                (["/x/Scrt1.o", "/x/crti.o"], {"glibc start": ["Scrt1.o", "crti.o"]},
                 "LGPL-2.1-or-later WITH GCC-exception-2.0"),
                (["/x/libc.a"], {}, "LGPL-2.1-or-later")]:
            with self.subTest(files=files):
                self.assertEqual(notices.licence_of("glibc", {"files": files, "parts": parts}), expected)

    def test_dep5_names(self):
        self.assertEqual(notices.dep5_licence("MIT"), "Expat")
        self.assertEqual(notices.dep5_licence("GPL-2.0-or-later WITH GCC-exception-2.0"),
                         "GPL-2+ with GCC-exception-2.0 exception")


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


class DebianRepack(unittest.TestCase):
    def test_refuses_a_member_it_cannot_normalise(self):
        def member(name, data):
            return f"{name:<16}{0:<12}{0:<6}{0:<6}{100644:<8}{len(data):<10}`\n".encode() + data + b"\n" * (len(data) % 2)

        package = b"!<arch>\n" + member("debian-binary", b"2.0\n") + member("data.tar.xz", b"xz")
        with self.assertRaises(SystemExit) as refused:
            dist.repack_debian(package, 0)
        self.assertIn("data.tar.xz", str(refused.exception))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The release scripts refuse what they cannot stand behind: a CHANGELOG.md they cannot read,
a checkout whose files differ from the commit whose time the packages would bear, a checkout
that git refuses, and a .deb member they do not know how to normalise."""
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

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


class Changelog(unittest.TestCase):
    def test_reads_the_projects_own(self):
        with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
            found = changelog.versions(f.read())
        self.assertTrue(found and all(items for _, _, items in found))

    def test_joins_an_indented_line_to_its_item(self):
        found = changelog.versions("# Changelog\n\nIntro.\n\n## 1.0.0 (2026-12-20)\n\n- one\n  two\n- three\n")
        self.assertEqual(found[0][2], ["one two", "three"])

    def test_refuses_what_it_cannot_read(self):
        for text, line in [("## 1.0.0 (2026-12-20)\n- a\n### Added\n- b\n", 3),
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

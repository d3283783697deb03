"""Source importer: reading Unihan's files and stopping on what is missing."""
import bz2
import contextlib
import io
import os
import sys
import tempfile
import unittest
import zipfile
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import import_sources as imp  # noqa: E402

READINGS = ("U+3400\tkMandarin\tqiū\n"        # outside the table's range
            "U+4E00\tkDefinition\tone\n"      # a property not asked for
            "U+4E00\tkMandarin\tyī\n"
            "U+9FA5\tkHanyuPinlu\tzhǒu(2)\n")


class UnihanTest(unittest.TestCase):
    def test_reads_each_kind_of_copy_and_passes_over_files_there_are_none_of(self):
        def plain(folder):
            with open(os.path.join(folder, "Unihan_Readings.txt"), "w", encoding="utf-8") as f:
                f.write(READINGS)
            return "Unihan_Readings.txt"

        def packed(folder):
            with bz2.open(os.path.join(folder, "Unihan_Readings.txt.bz2"), "wt", encoding="utf-8") as f:
                f.write(READINGS)
            return "Unihan_Readings.txt.bz2"

        def zipped(folder):
            with zipfile.ZipFile(os.path.join(folder, "Unihan.zip"), "w") as z:
                for name in ("Readings", "IRGSources", "DictionaryLikeData", "RadicalStrokeCounts"):
                    z.writestr("Unihan_%s.txt" % name, READINGS if name == "Readings" else "")
            return "Unihan.zip"

        for copy in (plain, packed, zipped):
            with self.subTest(copy=copy.__name__), tempfile.TemporaryDirectory() as folder:
                name = copy(folder)
                with mock.patch.object(imp, "UNIHAN_DIR", folder):
                    found, used = imp.parse_unihan({"kMandarin", "kHanyuPinlu"})
                self.assertEqual(found, {0x4E00: {"kMandarin": "yī"}, 0x9FA5: {"kHanyuPinlu": "zhǒu(2)"}})
                self.assertEqual(used, [os.path.join(folder, name)])


class FailureTest(unittest.TestCase):
    def test_a_missing_package_stops_the_import_with_status_1_and_writes_nothing(self):
        with tempfile.TemporaryDirectory() as root:
            out = os.path.join(root, "sources")
            err = io.StringIO()
            with mock.patch.object(imp, "dpkg_version", lambda pkg: None), contextlib.redirect_stderr(err):
                status = imp.main(["--out", out])
            self.assertEqual(status, 1)
            self.assertEqual(err.getvalue(), "import_sources: missing Debian packages: unicode-data "
                                             "rime-data-stroke (tools/setup.sh data installs them)\n")
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()

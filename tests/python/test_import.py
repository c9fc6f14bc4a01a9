"""Importing corvane_py: the module, its doc and __all__, and a second run of its entry."""

import importlib
import importlib.util
import platform
import sys
import unittest

import corvane_py

IS_PYPY = platform.python_implementation() == "PyPy"
STANDARD_ATTRIBUTES = {"__doc__", "__file__", "__loader__", "__name__", "__package__", "__spec__"}


class ImportTest(unittest.TestCase):
    def test_module_offers_the_class_and_nothing_else(self):
        self.assertEqual(corvane_py.__name__, "corvane_py")
        self.assertEqual(corvane_py.__doc__,
                         "Corvane Python module - Corvane Device Connector client library")
        self.assertEqual(set(vars(corvane_py)) - STANDARD_ATTRIBUTES, {"__all__", "CorvaneClient"})
        self.assertIs(type(corvane_py.__all__), list)
        self.assertEqual(corvane_py.__all__, ["CorvaneClient"])
        self.assertIsInstance(corvane_py.CorvaneClient, type)

    def test_star_import_gives_the_class(self):
        namespace = {}
        exec("from corvane_py import *", namespace)
        self.assertEqual(set(namespace) - {"__builtins__"}, {"CorvaneClient"})
        self.assertIs(namespace["CorvaneClient"], corvane_py.CorvaneClient)

    def test_entry_called_again_keeps_one_module_and_one_type(self):
        first_all = corvane_py.__all__
        del sys.modules["corvane_py"]
        try:
            again = importlib.import_module("corvane_py")
            spec = importlib.util.spec_from_file_location("corvane_py", corvane_py.__file__)
            from_spec = importlib.util.module_from_spec(spec)
        finally:
            sys.modules["corvane_py"] = corvane_py
        for module in (again, from_spec):
            if IS_PYPY:
                # PyPy copies the stored module's attributes into a fresh module object.
                self.assertIsNot(module, corvane_py)
            else:
                self.assertIs(module, corvane_py)
            self.assertIs(module.__all__, first_all)
            self.assertEqual(module.__all__, ["CorvaneClient"])
            self.assertIs(module.CorvaneClient, corvane_py.CorvaneClient)


if __name__ == "__main__":
    unittest.main()

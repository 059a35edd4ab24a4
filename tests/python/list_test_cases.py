"""Lists the test cases of Python test modules for CTest, without importing them.

    python3 list_test_cases.py FILE.py...

Prints one line per unittest.TestCase class that has test methods: MODULE.CLASS. A class
counts when it derives from unittest.TestCase, TestCase, or another class of the same
module that does; its test methods are those named test* (inherited ones included)."""

import ast
import os
import sys


def cases(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def base_names(node):
        for base in node.bases:
            if isinstance(base, ast.Attribute):
                yield base.attr
            elif isinstance(base, ast.Name):
                yield base.id

    def is_case(name, seen=()):
        node = classes.get(name)
        if node is None or name in seen:
            return False
        return any(b == "TestCase" or is_case(b, seen + (name,)) for b in base_names(node))

    def has_tests(name):
        node = classes.get(name)
        if node is None:
            return False
        own = any(isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef))
                  and item.name.startswith("test") for item in node.body)
        return own or any(has_tests(b) for b in base_names(node))

    module = os.path.splitext(os.path.basename(path))[0]
    return [f"{module}.{name}" for name in classes if is_case(name) and has_tests(name)]


def main(paths):
    for path in paths:
        for case in cases(path):
            print(case)


if __name__ == "__main__":
    main(sys.argv[1:])

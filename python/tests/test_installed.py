"""An installed copy of the package finds the libraries in its own layout."""
import os
import pathlib
import shutil
import subprocess
import sys

import tripletsim
from conftest import TOOL

SCRIPT = "import tripletsim; print(len(tripletsim.fields()))"


def install(prefix, with_libraries):
    package = prefix / "lib" / "python3" / "dist-packages"
    shutil.copytree(pathlib.Path(tripletsim.__file__).parent, package / "tripletsim")
    if with_libraries:
        for library in pathlib.Path(TOOL).parent.glob("lib*.so"):
            shutil.copy(library, prefix / "lib")
    env = dict(os.environ, PYTHONPATH=str(package))
    return subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, env=env, timeout=60)


def test_installed_package_loads_from_the_library_folder(tmp_path):
    done = install(tmp_path, with_libraries=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "3\n"


def test_installed_package_never_falls_back_to_the_build_tree(tmp_path):
    done = install(tmp_path, with_libraries=False)
    assert done.returncode != 0
    assert "LoadError: cannot load libquorlane.so" in done.stderr
    assert str(pathlib.Path(TOOL).parent) not in done.stderr

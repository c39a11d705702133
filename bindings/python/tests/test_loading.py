"""zel2.load() and ZEL2_TRANSPORT, each case in a process of its own (a process loads zel2 once)."""

import os
import shutil
import subprocess
import sys

import pytest

PROBE = r"""
import sys
import zel2
try:
    reply = zel2.Link(0).identify()
    print("ok", zel2.decode_simulator_identity(reply).name)
except zel2.LoadError as error:
    print("LoadError", error)
"""


def probe(**environment):
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "ZEL2_TRANSPORT", "ZEL2_LIBRARY")}
    env.update(environment)
    return subprocess.run([sys.executable, "-c", PROBE], env=env, capture_output=True, text=True,
                          check=True).stdout.strip()


def test_sim_is_the_simulator_beside_the_library_of_the_build_tree():
    assert probe(ZEL2_LIBRARY=os.environ["ZEL2_LIBRARY"], ZEL2_TRANSPORT="sim") == "ok ZEL2 SIMULATOR"


@pytest.mark.parametrize("layout", ["zel2/sim", "sim", "../sim"])
def test_sim_is_found_where_an_install_a_build_or_the_zip_puts_it(tmp_path, layout):
    library = tmp_path / "lib" / "libzel2.so.0"
    library.parent.mkdir()
    shutil.copyfile(os.path.realpath(os.environ["ZEL2_LIBRARY"]), library)
    simulator = os.path.normpath(os.path.join(library.parent, layout, "libtravex.so"))
    os.makedirs(os.path.dirname(simulator), exist_ok=True)
    shutil.copyfile(os.environ["ZEL2_TEST_TRANSPORT"], simulator)
    assert probe(ZEL2_LIBRARY=str(library), ZEL2_TRANSPORT="sim") == "ok ZEL2 SIMULATOR"


def test_no_simulator_says_where_it_looked(tmp_path):
    library = tmp_path / "libzel2.so.0"
    shutil.copyfile(os.path.realpath(os.environ["ZEL2_LIBRARY"]), library)
    output = probe(ZEL2_LIBRARY=str(library), ZEL2_TRANSPORT="sim")
    assert output.startswith("LoadError ZEL2_TRANSPORT=sim: no simulator installed with")
    for place in ("zel2/sim/libtravex.so", str(tmp_path / "sim" / "libtravex.so"), "/sim/libtravex.so"):
        assert place in output


def test_a_transport_path_is_loaded_first_and_a_missing_one_is_named(tmp_path):
    assert probe(ZEL2_LIBRARY=os.environ["ZEL2_LIBRARY"],
                 ZEL2_TRANSPORT=os.environ["ZEL2_TEST_TRANSPORT"]) == "ok ZEL2 SIMULATOR"
    missing = str(tmp_path / "nothing" / "libtravex.so")
    output = probe(ZEL2_LIBRARY=os.environ["ZEL2_LIBRARY"], ZEL2_TRANSPORT=missing)
    assert output.startswith("LoadError transport %s cannot be loaded" % missing)


def test_without_a_transport_the_error_names_the_fixes():
    output = probe(ZEL2_LIBRARY=os.environ["ZEL2_LIBRARY"])
    if output.startswith("ok"):
        pytest.skip("this machine has a libtravex.so on the loader's path")
    assert "ZEL2_TRANSPORT=sim" in output and "install the controller's transport" in output

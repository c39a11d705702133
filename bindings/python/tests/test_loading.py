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


# ---- zel2host: loaded from the folder of the zel2 library loaded, on the first transfer -------------------------

TRANSFER = r"""
import sys
import zel2
link = zel2.Link(0)
link.identify()  # zel2 alone: the layer is not needed yet
try:
    outcome = link.download(5, sys.argv[1])
    print("ok", outcome.controller_holds, zel2.load().host_path)
except zel2.LoadError as error:
    print("LoadError", error)
"""


def transfer(tmp_path, library_folder, **environment):
    program = tmp_path / "program.nc"
    program.write_bytes(b"%5\r\nG0 X1\r\n")
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "ZEL2_TRANSPORT", "ZEL2_LIBRARY")}
    env.update(ZEL2_TRANSPORT=os.environ["ZEL2_TEST_TRANSPORT"], ZEL2_SIM_DIR=str(tmp_path / "controller"),
               ZEL2_STATE_DIR=str(tmp_path / "state"), **environment)
    return subprocess.run([sys.executable, "-c", TRANSFER, str(program)], env=env, capture_output=True, text=True,
                          check=True).stdout.strip()


def copy_library(folder, with_host):
    folder.mkdir(parents=True)
    built = os.path.dirname(os.path.realpath(os.environ["ZEL2_LIBRARY"]))
    shutil.copyfile(os.path.realpath(os.environ["ZEL2_LIBRARY"]), folder / "libzel2.so.0")
    if with_host:
        shutil.copyfile(os.path.realpath(os.path.join(built, "libzel2host.so.0")), folder / "libzel2host.so.0")
    return folder


def test_the_layer_is_loaded_from_the_folder_of_the_library_named(tmp_path):
    folder = copy_library(tmp_path / "lib", with_host=True)
    assert transfer(tmp_path, folder, ZEL2_LIBRARY=str(folder / "libzel2.so.0")) \
        == "ok verified %s" % (folder / "libzel2host.so.0")


def test_the_layer_is_found_beside_the_library_the_system_found(tmp_path):
    folder = copy_library(tmp_path / "lib", with_host=True)
    assert transfer(tmp_path, folder, LD_LIBRARY_PATH=str(folder)) == "ok verified %s" % (folder / "libzel2host.so.0")


def test_the_layer_is_found_beside_the_file_a_link_names(tmp_path):
    folder = copy_library(tmp_path / "lib", with_host=True)
    (tmp_path / "links").mkdir()
    os.symlink(folder / "libzel2.so.0", tmp_path / "links" / "libzel2.so")
    assert transfer(tmp_path, folder, ZEL2_LIBRARY=str(tmp_path / "links" / "libzel2.so")) \
        == "ok verified %s" % (folder / "libzel2host.so.0")


def test_without_the_layer_beside_the_library_a_transfer_says_where_it_looked(tmp_path):
    folder = copy_library(tmp_path / "lib", with_host=False)
    output = transfer(tmp_path, folder, ZEL2_LIBRARY=str(folder / "libzel2.so.0"))
    assert output.startswith("LoadError zel2host, which every file transfer goes through, is not installed")
    assert str(folder / "libzel2host.so.0") in output
    assert not (tmp_path / "controller").exists() or os.listdir(tmp_path / "controller") == []

"""The tests run the installed package against the controller simulator.

ZEL2_LIBRARY names libzel2.so (libzel2host.so.0 beside it), ZEL2_TEST_TRANSPORT the simulator's libtravex.so and
ZEL2_TEST_FAKE_TRANSPORT the tests' fake transport (used in a process of its own). The simulator keeps its
programs, and the layer its backups and intent records, in folders of this session's own.
"""

import os

import pytest

import zel2


def _required(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit("set %s (the bindings suite does)" % name, returncode=2)
    return value


@pytest.fixture(scope="session")
def lib(tmp_path_factory):
    # The simulator reads its settings at its first call, once per process.
    os.environ["ZEL2_SIM_DIR"] = str(tmp_path_factory.mktemp("controller"))
    os.environ["ZEL2_STATE_DIR"] = str(tmp_path_factory.mktemp("state"))
    return zel2.load(_required("ZEL2_LIBRARY"), _required("ZEL2_TEST_TRANSPORT"))


@pytest.fixture
def link(lib):
    return zel2.Link(0, lib)


@pytest.fixture
def program_file(tmp_path):
    """Writes a local file and returns its path."""

    def write(content, name="program.txt"):
        path = tmp_path / name
        path.write_bytes(content)
        return path

    return write

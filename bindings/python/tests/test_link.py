import ctypes
import os
import pickle
import signal
import struct
import subprocess
import sys
import threading
import time

import pytest

import zel2
from zel2 import native

HEADER = b"%55\r\n"
BODY = b"".join(b"N%d G01 X%d\r\n" % (i, i * 3) for i in range(60))  # several segments


def test_identify_names_the_controller_and_the_link(lib):
    reply = zel2.Link(0x1234, lib).identify()
    assert len(reply) == 24
    assert reply[2:18].rstrip(b"\0") == b"ZEL2 SIMULATOR"
    assert struct.unpack("<H", reply[22:24])[0] == 0x1234


@pytest.mark.parametrize("first, values", [
    (0, [7]),
    (20, [1, -2, 0x7FFFFFFF, -0x80000000]),
    (40, list(range(-3, 7))),  # more than four: several calls
])
def test_h_variables_round_trip_as_signed_ints(link, first, values):
    link.write_h(first, values)
    assert link.read_h(first, len(values)) == values


def test_h_variable_written_unsigned_reads_signed(link):
    link.write_h(60, [0xFFFFFFFE])
    assert link.read_h(60, 1) == [-2]


@pytest.mark.parametrize("kind, size", [(0x2041, 2), (0x2042, 4), (0x2043, 1)])
def test_ladder_variables_have_the_size_of_their_letter(link, kind, size):
    data = bytes(range(1, 3 * size + 1))
    link.write_ladder(kind, 5, 3, data)
    assert link.read_ladder(kind, 5, 3) == data


def test_tool_data_round_trips_as_bytes(link):
    data = bytes(range(56))
    link.write_tools(2, 2, data)
    assert link.read_tools(2, 2) == data


def test_count_above_four_raises_with_the_code(link):
    with pytest.raises(zel2.ZelError) as caught:
        link.read_tools(0, 5)
    assert caught.value.code == zel2.ZEL_ERR_COUNT
    assert caught.value.call == "ReadTool"
    assert caught.value.phase is None


def test_directory_yields_every_entry_across_batches(link, program_file):
    path = program_file(b"%1\r\nG0\r\n")
    numbers = list(range(7001, 7019))  # 18 programs: two batches
    for number in numbers:
        link.download(number, path)
    listed = [struct.unpack("<II", entry) for entry in link.directory(7001)]
    assert [number for number, _ in listed][:len(numbers)] == numbers
    assert all(size == 8 for number, size in listed if number in numbers)


def test_directory_left_early_is_closed(link, program_file):
    link.download(7101, program_file(b"%1\r\n"))
    link.download(7102, program_file(b"%1\r\n"))
    first = next(iter(link.directory(7101)))
    entries = link.directory(7101)
    next(entries)
    entries.close()  # sends the close request
    assert next(iter(link.directory(7101))) == first


def _back(link, program, tmp_path):
    back = tmp_path / "back.txt"
    outcome = link.upload(program, back)
    assert outcome.controller_holds == zel2.Holds.NONE and outcome.result == 0
    return back.read_bytes()


# ---- Each form reaches its export, and its outcome comes back -------------------------------------------------

def test_numbered_download_keeps_the_header_line_and_says_it_verified(link, program_file, tmp_path):
    path = program_file(HEADER + BODY)
    reports, lines = [], []
    outcome = link.download(1234, path, progress=reports.append, log=lines.append)
    assert isinstance(outcome, zel2.Outcome)
    assert outcome.controller_holds == "verified" and outcome.controller_holds is zel2.Holds.VERIFIED
    assert str(outcome.controller_holds) == "verified" and "%s" % outcome.controller_holds == "verified"
    assert (outcome.result, outcome.code, outcome.stage) == (0, 0, zel2.Stage.DONE)
    assert outcome.sent_sha256 and outcome.sent_sha256 == outcome.read_sha256
    assert outcome.message and lines and all(isinstance(line, str) and "\n" not in line for line in lines)
    # A whole-file call reports its stages, not its bytes.
    assert {zel2.Stage.BACKUP, zel2.Stage.SEND, zel2.Stage.VERIFY} <= {r.stage for r in reports}
    assert _back(link, 1234, tmp_path) == HEADER + BODY
    assert outcome.read_back_size == len(HEADER + BODY)


def test_stepwise_download_leaves_the_header_line_out(link, program_file, tmp_path):
    path = program_file(HEADER + BODY)
    reports = []
    link.download_stepwise(1235, path, progress=reports.append)
    assert _back(link, 1235, tmp_path) == BODY
    sent = [r for r in reports if r.stage == zel2.Stage.SEND]
    counts = [r.segments for r in sent]
    assert counts == sorted(counts) and counts[-1] >= 5
    assert all(r.program == 1235 and r.elapsed >= 0 and not r.done for r in sent)


def test_download_adds_a_missing_line_feed(link, program_file, tmp_path):
    link.download(1236, program_file(b"%1\r\nG0"))
    assert _back(link, 1236, tmp_path) == b"%1\r\nG0\n"


@pytest.mark.parametrize("timeout", [None, 500])
def test_generic_file_round_trips_unchanged(link, program_file, tmp_path, timeout):
    content = HEADER + BODY + b"no line feed at the end"
    outcome = link.download_generic(1, 2, 3, "tool.tab", program_file(content), timeout=timeout)
    assert outcome.controller_holds == "verified"
    back = tmp_path / "back.bin"
    link.upload_generic(1, 2, 3, "tool.tab", back, timeout=timeout)
    assert back.read_bytes() == content


@pytest.mark.parametrize("download, upload", [
    (lambda link, path: link.download_generic_whole(4, 5, 6, "whole", path),
     lambda link, back: link.upload_generic_whole(4, 5, 6, "whole", back)),
    (lambda link, path: link.download_sequence_generic(4, 5, 7, "sequence", path, timeout=30),
     lambda link, back: link.upload_sequence_generic(4, 5, 7, "sequence", back, timeout=30, split=True)),
])
def test_designated_whole_and_sequence_forms_round_trip(link, program_file, tmp_path, download, upload):
    content = HEADER + BODY * 3
    assert download(link, program_file(content)).controller_holds == "verified"
    back = tmp_path / "back.bin"
    upload(link, back)
    assert back.read_bytes() == content


@pytest.mark.parametrize("long, split", [(False, False), (True, True)])
def test_sequence_download_stores_the_bytes_as_they_are(link, program_file, tmp_path, long, split):
    content = HEADER + BODY * 3
    assert link.download_sequence(1250, program_file(content), long=long).controller_holds == "verified"
    back = tmp_path / "back.bin"
    link.upload_sequence(1250, back, split=split)
    assert back.read_bytes() == content
    link.upload_whole(1250, back)
    assert back.read_bytes() == content


def test_upload_reports_progress_and_leaves_no_part_file(link, program_file, tmp_path):
    link.download(1237, program_file(HEADER + BODY))
    back = tmp_path / "back.txt"
    reports = []
    outcome = link.upload(1237, back, progress=reports.append)
    assert outcome.bytes == len(HEADER + BODY) and outcome.segments >= 5
    counts = [r.segments for r in reports if r.stage == zel2.Stage.SEND]
    assert counts == sorted(counts) and counts[-1] >= 5
    assert sorted(os.listdir(tmp_path)) == ["back.txt", "program.txt"]


def test_failed_upload_keeps_the_earlier_file(link, tmp_path):
    back = tmp_path / "back.txt"
    back.write_bytes(b"earlier copy")
    with pytest.raises(zel2.ZelError) as caught:
        link.upload(99999, back)
    error = caught.value
    assert (error.phase, error.phase_name, error.status) == (zel2.PHASE_OPEN_UPLOAD, "PHASE_OPEN_UPLOAD", 0x20)
    assert error.code == 0x3D20 and error.text == zel2.status_text(0x3D20)
    assert error.call == "Zel2HostUpload" and isinstance(error.outcome, zel2.Outcome)
    assert error.outcome.result == 0x3D20 and error.outcome.message in str(error)
    assert back.read_bytes() == b"earlier copy"
    assert sorted(os.listdir(tmp_path)) == ["back.txt"]


def test_upload_with_header_writes_the_first_block_first(link, program_file, tmp_path):
    link.download(1239, program_file(b"%1239\r\nG0 X1\r\n"))
    back = tmp_path / "back.txt"
    link.upload_with_header(1239, back)
    # The block's text ends in its line feed, which gives way to CR LF; the program follows.
    assert back.read_bytes() == b"%1239\r\n" + b"%1239\r\nG0 X1\r\n"


@pytest.mark.parametrize("options", [{}, {"long": True}, {"start": 1}, {"long": True, "start": 1}])
def test_part_program_download_leaves_the_header_line_out(link, program_file, tmp_path, options):
    outcome = link.download_part_program(1240, program_file(HEADER + BODY), **options)
    assert outcome.controller_holds == "verified"
    assert _back(link, 1240, tmp_path) == BODY


def test_script_download_joins_its_files(link, program_file, tmp_path):
    first = program_file(HEADER + BODY, "first.txt")
    second = program_file(b"%2\r\nM30\r\n", "second.txt")
    outcome = link.download_script(1241, [first, os.fsencode(second)])
    assert outcome.controller_holds == "verified"
    assert _back(link, 1241, tmp_path) == BODY + b"%2\r\nM30\r\n"


def test_multi_program_file(link, program_file, tmp_path):
    outcome = link.download_mpx(program_file(b"%12\r\nG0\r\n%13.5\r\nG1\r\n"))
    assert outcome.programs == 2 and outcome.controller_holds == "verified"
    assert _back(link, 120, tmp_path) == b"\nG0\r\n"  # from the line feed of its "%" line on


def test_a_non_ascii_path_reaches_the_layer_as_utf_8(link, program_file, tmp_path):
    path = program_file(HEADER + BODY, "Aufträge 軸12.nc")
    link.download(1251, path)
    back = tmp_path / "zurück.nc"
    link.upload(1251, back)
    assert back.read_bytes() == HEADER + BODY


def test_recover_with_nothing_left_settles_nothing(link):
    outcome = link.recover()
    assert outcome.result == 0 and outcome.controller_holds == zel2.Holds.NONE


# ---- Arguments: refused before anything is sent, as Python's own errors ----------------------------------------

@pytest.mark.parametrize("call, error", [
    (lambda link, path: link.download(7.0, path), TypeError),
    (lambda link, path: link.download(True, path), TypeError),
    (lambda link, path: link.download(1 << 32, path), ValueError),
    (lambda link, path: link.download(7, 3.5), TypeError),
    (lambda link, path: link.download(7, b"a\0b"), ValueError),
    (lambda link, path: link.download(7, ""), ValueError),
    (lambda link, path: link.download(7, path, backup="no"), TypeError),
    (lambda link, path: link.download(7, path, progress=5), TypeError),
    (lambda link, path: link.download_stepwise(7, path, cancel="stop"), TypeError),
    (lambda link, path: link.download_stepwise(7, path, log=[]), TypeError),
    (lambda link, path: link.download_generic(0x100, 0, 7, None, path), ValueError),  # one byte each
    (lambda link, path: link.download_generic(1, 2, 7, 12, path), TypeError),
    (lambda link, path: link.download_generic(1, 2, 7, None, path, timeout=-1), ValueError),
    (lambda link, path: link.download_part_program(7, path, start=1.5), TypeError),
    (lambda link, path: link.download_part_program(7, path, max_resends=0), ValueError),
    (lambda link, path: link.download_part_program(7, path, second=-1), ValueError),
    (lambda link, path: link.download_script(7, []), ValueError),
    (lambda link, path: link.download_script(7, path), TypeError),
    (lambda link, path: link.download_sequence(7, path, long="yes"), TypeError),
    (lambda link, path: link.upload(7.5, path), TypeError),
    (lambda link, path: link.upload_sequence(7, path, split=1), TypeError),
    (lambda link, path: zel2.Link(1 << 32, link.lib), ValueError),
    (lambda link, path: zel2.Link(0, link.lib, absent_status=0x100), ValueError),
])
def test_wrong_argument_types_and_values_raise_before_anything_is_sent(link, program_file, call, error):
    earlier = program_file(b"%1\r\nearlier\r\n", "earlier.nc")
    link.download(7, earlier)
    with pytest.raises(error):
        call(link, program_file(HEADER + BODY))
    assert link.read_block(7, 1, 0) == b"earlier\n"  # program 7 is the earlier one


def test_the_layer_refusing_an_argument_raises_a_value_error_with_the_outcome(link, program_file):
    # A start position beyond the file's size: the layer refuses it before the first request.
    with pytest.raises(ValueError) as caught:
        link.download_part_program(1252, program_file(b"%1\r\nG0\r\n"), start=200)
    error = caught.value
    assert isinstance(error, zel2.ZelArgumentError) and error.code == zel2.ZEL_ERR_ARGUMENT
    assert error.outcome.stage == zel2.Stage.CHECK and error.outcome.message in str(error)


def test_a_local_file_the_layer_cannot_read_raises_an_os_error(link, tmp_path):
    with pytest.raises(OSError) as caught:
        link.download_part_program(3130, tmp_path / "missing.nc")
    assert isinstance(caught.value, zel2.ZelLocalFileError) and caught.value.code == zel2.ZEL_ERR_LOCAL_FILE
    assert caught.value.outcome.controller_holds == zel2.Holds.NONE


def test_an_upload_into_a_folder_is_refused_and_leaves_nothing(link, program_file, tmp_path):
    link.download(1244, program_file(HEADER + BODY))
    target = tmp_path / "a folder"
    target.mkdir()
    for upload in (link.upload, link.upload_with_header):
        with pytest.raises(OSError):
            upload(1244, target)
    assert sorted(os.listdir(tmp_path)) == ["a folder", "program.txt"]
    assert os.listdir(target) == []


# ---- Stops: a Cancel, a cancel function, a callback's exception, Ctrl-C -----------------------------------------

def _stop_at(segment, action):
    def progress(report):
        if report.stage == zel2.Stage.SEND and report.segments == segment:
            action()
    return progress


def _raise(error):
    def action():
        raise error
    return action


def test_a_cancel_from_another_thread_stops_the_transfer_and_the_layer_settles_it(link, program_file):
    cancel = zel2.Cancel()
    reached = threading.Event()

    def press():
        reached.wait()
        cancel.cancel()

    button = threading.Thread(target=press)
    button.start()

    def slow(report):
        if report.stage == zel2.Stage.SEND and report.segments == 2:
            reached.set()
            button.join()  # the stop is in before the next exchange

    with pytest.raises(zel2.TransferCancelled) as caught:
        link.download_stepwise(3100, program_file(HEADER + BODY * 20), progress=slow, cancel=cancel)
    error = caught.value
    assert error.code == zel2.ZH_ERR_STOPPED and error.__cause__ is None and cancel.cancelled
    assert error.outcome.stopped and error.outcome.controller_holds not in ("", "verified")


def test_a_cancel_function_that_returns_true_stops_the_transfer(link, program_file):
    calls = []

    def cancel():
        calls.append(True)
        return len(calls) == 3

    with pytest.raises(zel2.TransferCancelled) as caught:
        link.download_part_program(3101, program_file(HEADER + BODY * 20), cancel=cancel)
    assert caught.value.outcome.stopped and len(calls) >= 3


def test_an_exception_of_a_callback_stops_the_transfer_and_is_its_cause(link, program_file):
    for options in ({"progress": _stop_at(2, _raise(LookupError("stop")))},
                    {"log": lambda line: _raise(LookupError("stop"))()}):
        with pytest.raises(zel2.TransferCancelled) as caught:
            link.download_generic(0x12, 0, 0x31, None, program_file(HEADER + BODY * 20), **options)
        error = caught.value
        assert isinstance(error.__cause__, LookupError) and isinstance(error.outcome, zel2.Outcome)
        assert error.target == "file 18/0/49"
        assert str(error).startswith("Zel2HostDownload: stopped by LookupError of a callback: stop")


def test_a_callback_failing_after_the_transfer_ended_does_not_read_as_a_success(link, program_file):
    def log(line):
        if line.startswith("verified"):
            raise LookupError("late")

    with pytest.raises(zel2.TransferCancelled) as caught:
        link.download_stepwise(3102, program_file(HEADER + BODY), log=log)
    error = caught.value
    assert error.code == 0 and error.outcome.controller_holds == "verified"
    assert str(error).startswith("Zel2HostDownload: stopped by LookupError of a callback: late (the layer had "
                                 "returned success, code 0, 0x0000): program 3102 holds")
    assert str(pickle.loads(pickle.dumps(error))) == str(error)


def test_a_whole_file_download_stopped_by_its_callback_is_still_reported_whole(link, program_file):
    # The call cannot stop part way: the exception is raised once it returns, with what the controller holds.
    def stop(report):
        if report.stage == zel2.Stage.SEND:
            raise ValueError("stop")

    with pytest.raises(zel2.TransferCancelled) as caught:
        link.download(3120, program_file(HEADER + BODY * 20), progress=stop)
    assert isinstance(caught.value.__cause__, ValueError) and caught.value.outcome.controller_holds != ""


def test_ctrl_c_stops_a_download_and_goes_on_as_itself_once_it_is_settled(link, program_file):
    # The signal comes in while a callback runs; the layer stops at its next check and settles.
    with pytest.raises(KeyboardInterrupt) as caught:
        link.download_part_program(3111, program_file(HEADER + BODY * 10),
                                   progress=_stop_at(2, lambda: signal.raise_signal(signal.SIGINT)))
    outcome = caught.value.zel2_outcome
    assert isinstance(outcome, zel2.Outcome) and outcome.stopped
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


# ---- Threads ----------------------------------------------------------------------------------------------------

def test_two_links_on_one_stepwise_export_take_turns_and_both_arrive_whole(lib, program_file, tmp_path):
    contents = {0: HEADER + BODY * 30, 1: HEADER + BODY[::-1] * 30 + b"\r\n"}
    paths = {k: program_file(v, "thread%d.txt" % k) for k, v in contents.items()}
    errors = []

    def send(k):
        try:
            zel2.Link(k, lib).download_stepwise(3200 + k, paths[k], progress=lambda report: time.sleep(0.001))
        except Exception as error:  # noqa: BLE001  reported below
            errors.append(error)

    threads = [threading.Thread(target=send, args=(k,)) for k in contents]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    for k, content in contents.items():
        assert _back(zel2.Link(k, lib), 3200 + k, tmp_path) == content[len(HEADER):]


def test_a_transfer_started_from_a_callback_is_refused_by_the_layer(link, program_file):
    path = program_file(HEADER + BODY)
    inner = []

    def progress(report):
        if not inner:
            with pytest.raises(zel2.ZelError) as caught:
                link.download_stepwise(3211, path)
            inner.append(caught.value.code)

    link.download_stepwise(3210, path, progress=progress)
    assert inner == [zel2.ZH_ERR_REENTERED]


# ---- Python's own forms -----------------------------------------------------------------------------------------

def test_mypy_holds_the_raw_layers_addresses_to_their_types(tmp_path):
    pytest.importorskip("mypy")
    probe = tmp_path / "probe.py"
    lines = [
        "import ctypes", "from zel2 import native", "record = native.MessageRecord()",
        "area = (ctypes.c_uint8 * 16)()", "count = ctypes.c_uint16()",
        "native.ReadIden(0, ctypes.byref(record))", "native.ReadIden(0, record)",
        "native.ReadVarH(0, 0, 4, area, 0)", "native.OpenDirectory(0, native.DirectoryRecord(), 0, count)",
        "native.ReadBloc(0, 1, 0, 0, ctypes.create_string_buffer(128))",
        "native.ReadIden(0, 5)  # wrong", "native.ReadVarH(0, 0, 4, b'1234', 0)  # wrong",
        "native.OpenDirectory(0, record, 0, count)  # wrong", "native.ReadBloc(0, 1, 0, 0, area)  # wrong",
        "native.ReadUpLoadSegment(0, 1, count, area)  # wrong",
    ]
    probe.write_text("\n".join(lines) + "\n")
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
                           str(probe)], capture_output=True, text=True)
    flagged = sorted({int(line.split(":")[1]) for line in done.stdout.splitlines() if ": error:" in line})
    assert flagged == [k + 1 for k, line in enumerate(lines) if line.endswith("# wrong")], done.stdout


def test_errors_pickle_with_everything_they_carry(link, program_file):
    with pytest.raises(zel2.ZelError) as caught:
        link.upload(99998, program_file(b"", "back.txt"))
    error = caught.value
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is zel2.ZelError and str(again) == str(error)
    assert (again.code, again.phase, again.outcome, again.target) == (error.code, zel2.Phase.OPEN_UPLOAD,
                                                                      error.outcome, "program 99998")
    for kind in (zel2.TransferCancelled, zel2.ZelArgumentError, zel2.ZelLocalFileError):
        assert type(pickle.loads(pickle.dumps(kind("Zel2HostDownload", 0, True)))) is kind


def test_block_read_and_write(link, program_file):
    link.download(1242, program_file(b"%1242\r\nG0 X1\r\n"))
    assert link.read_block(1242, 1, 0) == b"G0 X1\n"
    link.write_block(1242, 1, 0, "G1 Y2")
    assert link.read_block(1242, 1, 0) == b"G1 Y2\n"


def test_delete_and_memory(link, program_file):
    before = link.memory_free()
    link.download(1243, program_file(b"%1\r\n" + b"x" * 999 + b"\n"))
    assert link.memory_free() == before - 1004
    link.delete(1243)
    assert link.memory_free() == before
    with pytest.raises(zel2.ZelError) as caught:
        link.delete(1243)
    assert caught.value.code == 0x20


@pytest.mark.parametrize("code, phase, status", [
    (0x3B09, "PHASE_SEGMENT", 9),
    (0x3C00, "PHASE_CLOSE_DOWNLOAD", 0),
    (0x0507, "PHASE_HEADER_BLOCK", 7),
    (zel2.ZEL_ERR_LOCAL_FILE, None, zel2.ZEL_ERR_LOCAL_FILE),  # high byte 0xFF: no phase
    (0x8001, None, 0x8001),  # a transport failure
])
def test_error_reads_the_phase_of_a_transfer_code(lib, code, phase, status):
    error = zel2.ZelError("DownLoadFile", code, phased=True)
    assert (error.phase_name, error.status, error.code) == (phase, status, code)
    assert error.text == zel2.status_text(code) and str(code) in str(error)


def test_status_text_of_any_length(lib):
    for code in (0, 200, 0x3E0F, 0xFFFF):
        text = zel2.status_text(code)
        assert text and "\0" not in text


def test_native_layer_is_reachable_under_the_export_names(lib):
    record = native.MessageRecord()
    assert native.ReadIden(0, record) == native.ZEL_OK
    assert record.capacity == 26 and record.length == 24
    value = ctypes.c_uint16(41)
    pointer = native.IncUINT16(ctypes.byref(value))
    assert ctypes.addressof(pointer.contents) == ctypes.addressof(value)
    assert value.value == 42


@pytest.mark.parametrize("write, read, data", [
    (lambda link, d: link.write_gr36(0x50, 3, 1, d), lambda link: link.read_gr36(0x50, 3, 1), bytes(range(36))),
    (lambda link, d: link.write_various4(0x51, 0, 2, d), lambda link: link.read_various4(0x51, 0, 2), b"abcdefgh"),
    (lambda link, d: link.write_various2(0x52, d), lambda link: link.read_various2(0x52), b"\x01\x80"),
    (lambda link, d: link.write_objects(0x53, 7, 2, d), lambda link: link.read_objects(0x53, 7, 2, 6), b"uvwxyz"),
])
def test_typed_and_generic_objects_round_trip(link, write, read, data):
    write(link, data)
    assert read(link) == data


def test_ladder_list_reads_the_letter_forms_variables(link):
    link.write_ladder(0x2042, 9, 1, b"\x11\x22\x33\x44")
    link.write_ladder(0x2041, 4, 1, b"\x55\x66")
    assert link.read_ladder_list([(9, 0x2042), (4, 0x2041)]) == b"\x11\x22\x33\x44\x55\x66"


@pytest.mark.parametrize("write", [
    lambda link: link.write_tools(2, 2, bytes(55)),  # two tools are 56 bytes
    lambda link: link.write_gr36(0x50, 3, 1, bytes(35)),
    lambda link: link.write_various4(0x51, 0, 2, bytes(9)),
    lambda link: link.write_various2(0x52, b"\x01"),
    lambda link: link.write_ladder(0x2042, 9, 2, bytes(4)),  # two "B" variables are 8 bytes
])
def test_write_accessors_refuse_data_shorter_or_longer_than_their_objects(link, write):
    link.write_tools(2, 2, bytes(range(56)))
    with pytest.raises(ValueError):
        write(link)
    assert link.read_tools(2, 2) == bytes(range(56))  # nothing was written


@pytest.mark.parametrize("call", [
    lambda link: link.delete(1 << 32 | 1243),  # not program 1243
    lambda link: link.read_h(0x10000, 1),
    lambda link: link.write_h(-1, [0]),
    lambda link: link.write_h(0xFFFE, [1, 2, 3]),  # H65536 does not exist: nothing is written
    lambda link: link.read_gr36(0x150, 0, 1),  # an object type is one byte
    lambda link: link.read_segment(0x10000),
    lambda link: link.read_objects(0x51, 0, 1, 127),  # a reply holds at most 126 data bytes
    lambda link: link.read_objects(0x51, 0, 1, 4, extra=0x100),
    lambda link: zel2.Link(1 << 32, link.lib).identify(),
])
def test_arguments_beyond_their_width_or_sense_are_refused(link, program_file, call):
    # Both halves of a split exchange are checked before its request goes: the link stays in step.
    link.download(1243, program_file(b"%1\r\nG0\r\n"))
    link.write_h(0, [11, 12, 13])
    with pytest.raises(ValueError):
        call(link)
    assert any(entry[:4] == struct.pack("<I", 1243) for entry in link.directory(1243))  # nothing was sent
    assert link.read_h(0, 3) == [11, 12, 13]


def test_values_beyond_their_c_type_raise_instead_of_wrapping(link):
    link.write_h(0, [5])
    for call in (lambda: link.write_h(0, [2 ** 32 + 5]), lambda: native.ReadObjectReq(0, 256, 0, 1),
                 lambda: native.ZelDeleteFile(0, -1)):
        with pytest.raises(ValueError):
            call()
    assert link.read_h(0, 1) == [5]


def test_status_codes_and_phases_are_int_enums():
    assert zel2.Status.ERR_LOCAL_FILE == zel2.ZEL_ERR_LOCAL_FILE and zel2.Phase.SEGMENT == 0x3B
    assert zel2.PHASES[0x3B] == "PHASE_SEGMENT"


def test_the_simulators_identity_is_decoded_by_its_own_helper(link):
    identity = zel2.decode_simulator_identity(zel2.Link(0x1234, link.lib).identify())
    assert identity.name == "ZEL2 SIMULATOR" and identity.link == 0x1234 and identity.version == (1, 0)

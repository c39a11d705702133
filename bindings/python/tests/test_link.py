import ctypes
import os
import pickle
import signal
import struct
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


def test_numbered_download_keeps_the_header_line(link, program_file, tmp_path):
    path = program_file(HEADER + BODY)
    reports = []
    link.download(1234, path, progress=reports.append)
    back = tmp_path / "back.txt"
    link.upload(1234, back)
    assert back.read_bytes() == HEADER + BODY
    assert reports[-1].done and reports[-1].bytes == reports[-1].total == len(HEADER + BODY)


def test_stepwise_download_leaves_the_header_line_out(link, program_file, tmp_path):
    path = program_file(HEADER + BODY)
    reports = []
    link.download_stepwise(1235, path, progress=reports.append)
    back = tmp_path / "back.txt"
    link.upload(1235, back)
    assert back.read_bytes() == BODY
    segments = [r.segments for r in reports if not r.done]
    assert segments == list(range(1, len(segments) + 1)) and len(segments) >= 5
    assert all(r.total == len(HEADER + BODY) for r in reports)


def test_download_adds_a_missing_line_feed(link, program_file, tmp_path):
    link.download(1236, program_file(b"%1\r\nG0"))
    back = tmp_path / "back.txt"
    link.upload(1236, back)
    assert back.read_bytes() == b"%1\r\nG0\n"


@pytest.mark.parametrize("timeout", [None, 500])
def test_generic_file_round_trips_unchanged(link, program_file, tmp_path, timeout):
    content = HEADER + BODY + b"no line feed at the end"
    reports = []
    link.download_generic(1, 2, 3, "tool.tab", program_file(content), progress=reports.append, timeout=timeout)
    back = tmp_path / "back.bin"
    link.upload_generic(1, 2, 3, "tool.tab", back, timeout=timeout)
    assert back.read_bytes() == content
    assert reports[-1].done


def test_upload_reports_progress_and_leaves_no_part_file(link, program_file, tmp_path):
    link.download(1237, program_file(HEADER + BODY))
    back = tmp_path / "back.txt"
    reports = []
    link.upload(1237, back, progress=reports.append)
    assert [r.segments for r in reports[:-1]] == list(range(1, len(reports)))
    assert reports[-1].done and reports[-1].bytes == len(HEADER + BODY)
    assert not os.path.exists(str(back) + ".part")


def test_failed_upload_keeps_the_earlier_file(link, tmp_path):
    back = tmp_path / "back.txt"
    back.write_bytes(b"earlier copy")
    with pytest.raises(zel2.ZelError) as caught:
        link.upload(99999, back)
    error = caught.value
    assert (error.phase, error.phase_name, error.status) == (zel2.PHASE_OPEN_UPLOAD, "PHASE_OPEN_UPLOAD", 0x20)
    assert error.code == 0x3D20 and error.text == zel2.status_text(0x3D20)
    assert back.read_bytes() == b"earlier copy"
    assert not os.path.exists(str(back) + ".part")


def test_progress_callback_that_raises_aborts_the_upload(link, program_file, tmp_path):
    link.download(1238, program_file(HEADER + BODY))
    back = tmp_path / "back.txt"
    back.write_bytes(b"earlier copy")

    def stop(report):
        if report.segments == 2:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        link.upload(1238, back, progress=stop)
    assert back.read_bytes() == b"earlier copy"
    assert not os.path.exists(str(back) + ".part")
    link.upload(1238, back)  # the export's state is idle again
    assert back.read_bytes() == HEADER + BODY


def test_upload_with_header_writes_the_first_block_first(link, program_file, tmp_path):
    link.download(1239, program_file(b"%1239\r\nG0 X1\r\n"))
    back = tmp_path / "back.txt"
    link.upload_with_header(1239, back)
    # The block's text ends in its line feed, which gives way to CR LF; the program follows.
    assert back.read_bytes() == b"%1239\r\n" + b"%1239\r\nG0 X1\r\n"


@pytest.mark.parametrize("options", [{}, {"long": True}, {"start": 1}, {"long": True, "start": 1}])
def test_part_program_download_leaves_the_header_line_out(link, program_file, tmp_path, options):
    link.download_part_program(1240, program_file(HEADER + BODY), **options)
    back = tmp_path / "back.txt"
    link.upload(1240, back)
    assert back.read_bytes() == BODY


def test_script_download_joins_its_files(link, program_file, tmp_path):
    first = program_file(HEADER + BODY, "first.txt")
    second = program_file(b"%2\r\nM30\r\n", "second.txt")
    link.download_script(1241, [first, second])
    back = tmp_path / "back.txt"
    link.upload(1241, back)
    assert back.read_bytes() == BODY + b"%2\r\nM30\r\n"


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


def test_multi_program_file(link, program_file, tmp_path):
    link.download_mpx(program_file(b"%12\r\nG0\r\n%13.5\r\nG1\r\n"))
    back = tmp_path / "back.txt"
    link.upload(120, back)
    assert back.read_bytes() == b"\nG0\r\n"  # from the line feed of its "%" line on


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


def test_upload_that_cannot_replace_its_target_leaves_no_part_file(link, program_file, tmp_path):
    link.download(1244, program_file(HEADER + BODY))
    target = tmp_path / "a folder"
    target.mkdir()
    with pytest.raises(OSError):
        link.upload(1244, target)
    with pytest.raises(OSError):
        link.upload_with_header(1244, target)
    assert sorted(os.listdir(tmp_path)) == ["a folder", "program.txt"]
    assert os.listdir(target) == []


@pytest.mark.parametrize("call", [
    lambda link: link.delete(1 << 32 | 1243),  # not program 1243
    lambda link: link.read_h(0x10000, 1),
    lambda link: link.write_h(-1, [0]),
    lambda link: link.write_h(0xFFFE, [1, 2, 3]),  # H65536 does not exist: nothing is written
    lambda link: link.read_gr36(0x150, 0, 1),  # an object type is one byte
    lambda link: link.read_segment(0x10000),
    lambda link: link.download_script(1243, []),  # no file: no sequence to open and close
    lambda link: zel2.Link(1 << 32, link.lib).identify(),
    lambda link: link.download(1 << 32, __file__, progress=lambda report: None),
])
def test_arguments_beyond_their_width_or_sense_are_refused(link, program_file, call):
    link.download(1243, program_file(b"%1\r\nG0\r\n"))
    link.write_h(0, [11, 12, 13])
    with pytest.raises(ValueError):
        call(link)
    assert any(entry[:4] == struct.pack("<I", 1243) for entry in link.directory(1243))  # nothing was sent
    assert link.read_h(0, 3) == [11, 12, 13]


# ---- Safe ends: the partial program deleted, or kept and named -------------------------------------------------

def _listed(link, program):
    return any(zel2.decode_simulator_entry(entry).program == program for entry in link.directory(program))


def _stop_at(segment, error):
    def progress(report):
        if report.segments == segment:
            raise error
    return progress


@pytest.mark.parametrize("start", [
    lambda link, n, path, **kw: link.download_stepwise(n, path, **kw),
    lambda link, n, path, **kw: link.download_part_program(n, path, **kw),
    lambda link, n, path, **kw: link.download_part_program(n, path, long=True, start=1, **kw),
    lambda link, n, path, **kw: link.download_generic(0x12, 0, n, None, path, **kw),
])
def test_a_download_stopped_by_its_callback_deletes_the_partial_program(link, program_file, start):
    path = program_file(HEADER + BODY * 20)
    for keep in (False, True):
        number = 3100 + keep
        with pytest.raises(zel2.TransferCancelled) as caught:
            start(link, number, path, progress=_stop_at(2, LookupError("stop")), keep_partial=keep)
        error = caught.value
        assert isinstance(error.__cause__, LookupError)
        if keep:
            assert error.outcome is zel2.Outcome.KEPT and "is incomplete and was kept" in str(error)
        else:
            assert error.outcome is zel2.Outcome.DELETED and "has been deleted" in str(error)
        if "generic" not in repr(start.__code__.co_names):
            assert _listed(link, number) == keep
        if keep and "download_generic" in start.__code__.co_names:
            link.delete_generic(0x12, 0, number)
        elif keep:
            link.delete(number)


def test_keyboard_interrupt_stops_a_download_and_goes_on_as_itself(link, program_file):
    link.download(3110, program_file(b"%1\r\nearlier\r\n"))
    with pytest.raises(KeyboardInterrupt) as caught:
        link.download_stepwise(3110, program_file(HEADER + BODY * 10), progress=_stop_at(3, KeyboardInterrupt()))
    assert caught.value.zel2_outcome is zel2.Outcome.DELETED
    assert not _listed(link, 3110)


def test_ctrl_c_during_a_transfer_lands_between_two_calls(link, program_file):
    # The signal comes in while the callback runs; it is held back, and the stop comes at the next check.
    def interrupt(report):
        if report.segments == 2:
            signal.raise_signal(signal.SIGINT)

    with pytest.raises(KeyboardInterrupt) as caught:
        link.download_part_program(3111, program_file(HEADER + BODY * 10), progress=interrupt)
    assert caught.value.zel2_outcome is zel2.Outcome.DELETED
    assert not _listed(link, 3111)
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_a_failed_open_deletes_nothing_and_says_so(link, program_file):
    # Program numbers of 2**24 and above are refused at the open: nothing was changed, nothing is deleted.
    with pytest.raises(zel2.ZelError) as caught:
        link.download_stepwise(1 << 24, program_file(HEADER + BODY))
    error = caught.value
    assert error.phase is zel2.Phase.OPEN_DOWNLOAD and error.outcome is zel2.Outcome.UNKNOWN
    assert str(error).endswith("program 16777216 may be incomplete, or may still be the earlier one")


def test_a_whole_file_download_stopped_by_its_callback_says_it_is_complete(link, program_file):
    path = program_file(HEADER + BODY * 200)
    with pytest.raises(zel2.TransferCancelled) as caught:
        link.download(3120, path, progress=_stop_at(0, ValueError("stop")))
    assert caught.value.outcome is zel2.Outcome.COMPLETE
    assert "had finished before it could be stopped: program 3120 is complete" in str(caught.value)
    assert _listed(link, 3120)


def test_the_local_file_is_read_whole_before_the_first_request(link, program_file, tmp_path):
    with pytest.raises(OSError):
        link.download_part_program(3130, tmp_path / "missing.nc")
    with pytest.raises(OSError):
        link.download_script(3130, [program_file(HEADER + BODY), tmp_path / "missing.nc"])
    assert not _listed(link, 3130)


# ---- Threads --------------------------------------------------------------------------------------------------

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
        back = tmp_path / ("back%d.txt" % k)
        zel2.Link(k, lib).upload(3200 + k, back)
        assert back.read_bytes() == content[len(HEADER):]


def test_a_transfer_through_the_same_export_from_its_callback_raises_at_once(link, program_file):
    path = program_file(HEADER + BODY)
    inner = []

    def progress(report):
        if not inner:
            with pytest.raises(RuntimeError, match="already runs a transfer"):
                link.download_stepwise(3211, path)
            inner.append(True)

    link.download_stepwise(3210, path, progress=progress)
    assert inner == [True]


# ---- Part files -------------------------------------------------------------------------------------------------

def test_a_planted_part_file_is_never_opened(link, program_file, tmp_path):
    link.download(3300, program_file(HEADER + BODY))
    victim = tmp_path / "victim.txt"
    victim.write_bytes(b"untouched")
    back = tmp_path / "back.txt"
    os.symlink(victim, str(back) + ".part")
    os.symlink(tmp_path / "dangling-target", str(back) + ".other")
    link.upload(3300, back)
    assert back.read_bytes() == HEADER + BODY
    assert victim.read_bytes() == b"untouched"
    assert not os.path.exists(tmp_path / "dangling-target")
    assert sorted(os.listdir(tmp_path)) == ["back.txt", "back.txt.other", "back.txt.part", "program.txt",
                                            "victim.txt"]


def test_an_upload_into_a_link_replaces_the_file_it_names(link, program_file, tmp_path):
    link.download(3301, program_file(HEADER + BODY))
    real = tmp_path / "real.txt"
    real.write_bytes(b"old")
    alias = tmp_path / "alias.txt"
    os.symlink(real, alias)
    link.upload(3301, os.fsencode(alias))  # bytes are a path as well
    assert os.path.islink(alias) and real.read_bytes() == HEADER + BODY


# ---- Python's own forms -----------------------------------------------------------------------------------------

def test_errors_pickle_with_everything_they_carry(lib):
    error = zel2.ZelError("DownLoadFileAsyn", 0x3B09, True, "program 7", zel2.Outcome.DELETED, "gone")
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is zel2.ZelError and str(again) == str(error)
    assert (again.code, again.phase, again.outcome, again.target) == (0x3B09, zel2.Phase.SEGMENT,
                                                                      zel2.Outcome.DELETED, "program 7")
    cancelled = pickle.loads(pickle.dumps(zel2.TransferCancelled("DownLoadFileAsyn", 0, True)))
    assert type(cancelled) is zel2.TransferCancelled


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

"""CSV text that arrives as a stream: a compressed file or a binary file object.

A file named `x.csv.gz`, `x.tsv.bz2`, `x.csv.xz`, `x.csv.zst` or a `.zip` that holds one
CSV file is decompressed with the standard library (zlib, bz2, lzma, zipfile) or
`zstandard`, on a reader thread; the native core (`kelvo_core._CsvStream`) takes the text
piece by piece, cutting it at record ends into segments its workers scan while the next
piece is decompressed. The decompressors and the core let go of the interpreter while they
work, so both run at once. No decompressed copy is written anywhere, and memory holds a few
segments, not the file.

The delimiter is `sep`, or tab when the name inside says `.tsv` or `.tab` (the name before
the compression suffix, or the zip member's name), or else what the first 64 KiB of text
suggest, as for a plain file. A binary file object (an open file, `io.BytesIO`,
`sys.stdin.buffer`) is read the same way, from where it stands.

Kinds. A column's kind follows from every field. When a column that an early segment read as
numbers (or bool tokens) turns out to hold text (or numbers) further on, the early segment's
figures cannot stand and the stream is read a second time with every column's kind known up
front. A column whose kind is clear from its first values never causes this.

Quotes. A record that a quote holds open for 8 MiB is taken to never close (a stray quote), so
memory stays bounded; should it close after all, the stream is read again holding it whole.

A compressed file and a seekable file object are read again when needed; a pipe cannot be, and
is refused with a message saying so.
"""

from __future__ import annotations

import bz2
import io
import lzma
import os
import zipfile
import zlib
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Iterator

import kelvo_core
from kelvo_core import DatasetProfile
from ostra.delimiter import SNIFF_BYTES, TAB_SUFFIXES, guess_delimiter
from ostra.errors import check_file
from ostra.progress import ProgressBar, bar_option, check_progress
from ostra.sources import CSV_SUFFIXES, Details, _ReadAhead, check_pairs, check_profile_arguments, checked_sep

COMPRESSED_SUFFIXES = (".gz", ".bz2", ".xz", ".zst", ".zip")
# Decompressed bytes handed to the core at a time.
PIECE_BYTES = 1 << 20
# zlib's window bits for a gzip member (header and trailer checked), and the compressed bytes
# read at a time.
GZIP_WBITS = 16 + zlib.MAX_WBITS
GZIP_INPUT_BYTES = 1 << 16
# Compressed bytes zstandard decompresses at a time: its decompressor returns everything the
# input holds, so the input is kept small.
ZSTD_INPUT_BYTES = 1 << 16
# A zip written on macOS carries resource forks beside the file; they are not members.
_ZIP_EXTRAS = "__MACOSX/"


def is_stream_source(source: Any) -> bool:
    """Whether `source` is read here: a path with a compression suffix, or a file object."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        return isinstance(path, str) and os.path.splitext(path)[1].lower() in COMPRESSED_SUFFIXES
    return callable(getattr(source, "read", None)) and not hasattr(source, "__arrow_c_stream__")


def profile_stream(
    source: Any,
    show_progress: bool = True,
    is_sampled: bool = False,
    sample_size: int = 1000000,
    sep: str | None = None,
    *,
    segment_bytes: int = 0,
    hold_bytes: int = 0,
    pairs: bool | int = True,
) -> DatasetProfile:
    """Profiles a compressed CSV file or a binary file object of CSV text as a stream.

    With `is_sampled`, the first `sample_size` rows of the stream are profiled and reading
    stops there. `file_name` and `file_path` are the compressed file's (a file object's
    `name`, or "<stream>"). `segment_bytes` sets where the core cuts the stream (0: a few
    MiB), `hold_bytes` how long a record a quote holds open is kept before it is taken to
    never close (0: 8 MiB); tests make them small. `pairs` is ostra.profile's. Draws no
    progress bar.
    """
    return profile_stream_details(source, show_progress, is_sampled, sample_size, sep, False,
                                  segment_bytes=segment_bytes, hold_bytes=hold_bytes, pairs=pairs)[0]


def profile_stream_details(
    source: Any,
    show_progress: bool = True,
    is_sampled: bool = False,
    sample_size: int = 1000000,
    sep: str | None = None,
    progress: bool | None = None,
    *,
    segment_bytes: int = 0,
    hold_bytes: int = 0,
    pairs: bool | int = True,
    extended: bool = True,
) -> tuple[DatasetProfile, Details]:
    """profile_stream with the scan's details (as kelvo_core._scan_csv gives them), and a
    progress bar over the bytes of text read as `progress` and `show_progress` ask (see
    ostra.progress). Ctrl-C raises KeyboardInterrupt between two pieces of the stream."""
    sample_size = check_profile_arguments(show_progress, is_sampled, sample_size)
    check_progress(progress)
    max_pair_columns = check_pairs(pairs)
    delimiter = None if sep is None else checked_sep(sep)
    text = _open_source(source)
    with ProgressBar(bar_option(show_progress, progress), "bytes") as bar:
        with text.open() as reader:
            head = _read_head(reader, text)
            if delimiter is None:
                if text.inner_suffix in TAB_SUFFIXES:
                    delimiter = "\t"
                else:
                    delimiter = guess_delimiter(head[:SNIFF_BYTES], len(head) <= SNIFF_BYTES)
            stream = kelvo_core._CsvStream(text.name, delimiter, is_sampled, sample_size, segment_bytes, hold_bytes,
                                           max_pair_columns, extended)
            _feed(stream, _pieces(reader, head, text), bar)
        result = stream.finish()
        while result is None:
            # A column's kind changed after segments that read it another way were folded, or
            # a record taken to never close did: the core asks for the bytes again.
            if text.reopen is None:
                raise RuntimeError(
                    f"[ostra] {text.name}: the stream must be read again (a column's kind changed after its "
                    "first values were profiled, or a quoted field thought never to close did), and this one "
                    "cannot be; save it to a file first")
            stream = stream.again()
            bar.update_to(0)
            with text.reopen() as reader:
                _feed(stream, _pieces(reader, b"", text), bar)
            result = stream.finish()
    return result


def _feed(stream: Any, pieces: Iterator[bytes], bar: ProgressBar) -> None:
    # The pieces are read on a second thread while the core takes the previous one; leaving
    # early (a complete sample, Ctrl-C) stops that thread and closes the source.
    with _ReadAhead(pieces) as ahead:
        for piece in ahead:
            if not stream.feed(piece):
                break
            bar.advance(len(piece))


@dataclass
class _Text:
    """Where the CSV text comes from: how to open it (and open it again, when that can be
    done), the name the profile and the errors carry, and the suffix of the text's own name."""

    name: str
    open: Callable[[], Any]
    reopen: Callable[[], Any] | None
    inner_suffix: str
    # The decompressor's errors, reported as a failed read of the file.
    errors: tuple[type[BaseException], ...] = ()


def _open_source(source: Any) -> _Text:
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if not isinstance(path, str):
            raise TypeError(f"[ostra] A path must be str or os.PathLike[str], got {type(path).__name__}")
        return _compressed_file(path)
    return _file_object(source)


def _compressed_file(path: str) -> _Text:
    check_file(path)
    stem, compression = os.path.splitext(path)
    compression = compression.lower()
    errors: tuple[type[BaseException], ...] = (OSError, EOFError, zlib.error, lzma.LZMAError)
    opener: Callable[[], Any]
    if compression == ".zip":
        member = _zip_member(path)
        inner = member
        errors += (zipfile.BadZipFile, NotImplementedError, RuntimeError)
        opener = lambda: _ZipMember(path, member)  # noqa: E731
    else:
        inner = stem
        if compression == ".gz":
            opener = lambda: _GzipReader(path)  # noqa: E731
        elif compression == ".bz2":
            opener = lambda: bz2.open(path, "rb")  # noqa: E731
        elif compression == ".xz":
            opener = lambda: lzma.open(path, "rb")  # noqa: E731
        else:
            import zstandard

            errors += (zstandard.ZstdError,)
            opener = lambda: _ZstdReader(path)  # noqa: E731
    inner_suffix = os.path.splitext(inner)[1].lower()
    if inner_suffix not in CSV_SUFFIXES and inner_suffix != "":
        raise ValueError(
            f"[ostra] Compressed files are read as CSV text ({', '.join(CSV_SUFFIXES)} inside), "
            f"found '{os.path.basename(inner)}': {path}")
    return _Text(path, opener, opener, inner_suffix, errors)


def _zip_member(path: str) -> str:
    """The name of the one CSV file a zip holds; ValueError naming the members otherwise."""
    try:
        with zipfile.ZipFile(path) as archive:
            names = [i.filename for i in archive.infolist()
                     if not i.is_dir() and not i.filename.startswith(_ZIP_EXTRAS)]
    except (zipfile.BadZipFile, OSError) as error:
        raise RuntimeError(f"[ostra] Failed to read file: {path} ({type(error).__name__}: {error})") from error
    if len(names) != 1:
        listed = ", ".join(names) if names else "nothing"
        raise ValueError(f"[ostra] A .zip is read when it holds one CSV file; {path} holds {len(names)}: {listed}")
    suffix = os.path.splitext(names[0])[1].lower()
    if suffix not in CSV_SUFFIXES and suffix != "":
        raise ValueError(
            f"[ostra] A .zip is read when it holds one CSV file ({', '.join(CSV_SUFFIXES)}); "
            f"{path} holds: {names[0]}")
    return names[0]


class _ZipMember:
    """The one member of a zip, opened for reading; closing it closes the archive."""

    def __init__(self, path: str, member: str) -> None:
        self._archive = zipfile.ZipFile(path)
        try:
            self._member = self._archive.open(member)
        except BaseException:
            self._archive.close()
            raise

    def read(self, size: int) -> bytes:
        return self._member.read(size)

    def __enter__(self) -> "_ZipMember":
        return self

    def __exit__(self, *exc: Any) -> None:
        self._member.close()
        self._archive.close()


class _GzipReader:
    """A gzip file read member after member with zlib, which checks each member's CRC and length
    as it inflates: a tenth less work than the gzip module, which checks them over again."""

    def __init__(self, path: str) -> None:
        self._file = open(path, "rb", buffering=0)
        self._member = zlib.decompressobj(GZIP_WBITS)
        self._input = b""
        self._in_member = False

    def read(self, size: int) -> bytes:
        while True:
            if not self._input:
                self._input = self._file.read(GZIP_INPUT_BYTES)
                if not self._input:
                    if self._in_member:
                        raise EOFError("Compressed file ended before the end-of-stream marker was reached")
                    return b""
            if not self._in_member:
                # Members may follow one another, and the last may be followed by zero padding.
                self._input = self._input.lstrip(b"\0")
                if not self._input:
                    continue
                self._in_member = True
            out = self._member.decompress(self._input, size)
            self._input = self._member.unconsumed_tail
            if self._member.eof:
                self._input = self._member.unused_data
                self._member = zlib.decompressobj(GZIP_WBITS)
                self._in_member = False
            if out:
                return out

    def __enter__(self) -> "_GzipReader":
        return self

    def __exit__(self, *exc: Any) -> None:
        self._file.close()


class _ZstdReader:
    """A zstandard file read frame after frame, refusing one that ends inside a frame.

    zstandard's own stream reader returns a cut file as if it were whole, so the frames are
    followed here: a decompressor per frame, fed ZSTD_INPUT_BYTES at a time.
    """

    def __init__(self, path: str) -> None:
        import zstandard

        self._decompressor = zstandard.ZstdDecompressor()
        self._frame = self._decompressor.decompressobj()
        self._in_frame = False
        self._file = open(path, "rb")

    def read(self, size: int) -> bytes:
        parts: list[bytes] = []
        got = 0
        while got < size:
            data = self._file.read(ZSTD_INPUT_BYTES)
            if not data:
                if self._in_frame:
                    raise EOFError("Compressed file ended before the end-of-stream marker was reached")
                break
            while data:
                self._in_frame = True
                out = self._frame.decompress(data)
                if out:
                    parts.append(out)
                    got += len(out)
                if self._frame.eof:
                    data = self._frame.unused_data
                    self._frame = self._decompressor.decompressobj()
                    self._in_frame = False
                else:
                    data = b""
        return b"".join(parts)

    def __enter__(self) -> "_ZstdReader":
        return self

    def __exit__(self, *exc: Any) -> None:
        self._file.close()


def _file_object(source: Any) -> _Text:
    if isinstance(source, io.TextIOBase):
        raise TypeError("[ostra] A file object is read as bytes: open it in binary mode ('rb'), or pass "
                        "sys.stdin.buffer for standard input")
    name = getattr(source, "name", None)
    name = name if isinstance(name, str) else "<stream>"
    suffix = "" if name.startswith("<") else os.path.splitext(name)[1].lower()
    start = None
    try:
        if source.seekable():
            start = source.tell()
    except (AttributeError, OSError, ValueError):
        start = None

    def reopen() -> Any:
        source.seek(start)
        return _Borrowed(source)

    return _Text(name, lambda: _Borrowed(source), reopen if start is not None else None, suffix)


class _Borrowed:
    """A caller's file object in a `with` block that leaves it open."""

    def __init__(self, source: BinaryIO) -> None:
        self.read = source.read

    def __enter__(self) -> "_Borrowed":
        return self

    def __exit__(self, *exc: Any) -> None:
        pass


def _read(reader: Any, size: int, text: _Text) -> bytes:
    """Up to about `size` bytes of text, b"" at its end; the decompressor's errors become a
    RuntimeError naming the file."""
    try:
        piece = reader.read(size)
    except text.errors as error:
        kind = type(error).__name__
        if kind == "error":  # zlib.error
            kind = f"{type(error).__module__}.error"
        raise RuntimeError(f"[ostra] Failed to read file: {text.name} ({kind}: {error})") from error
    if not isinstance(piece, (bytes, bytearray, memoryview)):
        raise TypeError(f"[ostra] A file object must return bytes, got {type(piece).__name__}: open it in binary mode")
    # The pieces are kept and joined as bytes: a reader's bytearray or view is copied into one.
    return piece if isinstance(piece, bytes) else bytes(piece)


def _read_head(reader: Any, text: _Text) -> bytes:
    """The first bytes of the text: more than SNIFF_BYTES, or all of it."""
    parts: list[bytes] = []
    size = 0
    while size <= SNIFF_BYTES:
        piece = _read(reader, SNIFF_BYTES + 1 - size, text)
        if not piece:
            break
        parts.append(piece)
        size += len(piece)
    return b"".join(parts)


def _pieces(reader: Any, head: bytes, text: _Text) -> Iterator[bytes]:
    """`head`, then the rest of the text a piece at a time."""
    if head:
        yield head
    while True:
        piece = _read(reader, PIECE_BYTES, text)
        if not piece:
            return
        yield piece

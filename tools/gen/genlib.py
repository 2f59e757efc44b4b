"""Output helpers shared by the table generators: wrapping C initialisers and writing outputs."""
import hashlib


def wrap(items, width=108):
    """Lays out C initialiser items, each followed by a comma, in lines of at most width columns."""
    lines, line = [], "   "
    for item in items:
        piece = " " + item + ","
        if len(line) + len(piece) > width:
            lines.append(line)
            line = "   "
        line += piece
    if line.strip():
        lines.append(line)
    return lines


def write_output(path, text):
    """Writes a generated file as ASCII with LF line ends (the same bytes on every platform)."""
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def report_written(path, text):
    print("wrote %s (%d bytes, SHA-256 %s)" % (path, len(text), hashlib.sha256(text.encode("ascii")).hexdigest()))

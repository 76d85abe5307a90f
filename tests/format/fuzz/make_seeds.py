#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (seeds/record_stream, seeds/cache_settings,
seeds/entry_settings, seeds/linux_sections, seeds/elf_sections):
a few well-formed inputs of each kind, from which the fuzzer mutates."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def utf16(text):
    return text.encode("utf-16-le")


def record_stream(records):
    out = b""
    for name, content in records:
        out += utf16(name) + b"\0\0" + struct.pack("<Q", len(content)) + content
    return out + b"\0\0"


def cache_settings(version, template, program, directories, files):
    out = b"OFCACHE" + version + bytes(range(0xA0, 0xB0))
    out += struct.pack("<I", len(template)) + utf16(template)
    out += struct.pack("<I", len(program)) + utf16(program)
    out += struct.pack("<I", len(directories))
    for d in directories:
        out += struct.pack("<H", len(d)) + utf16(d)
    out += struct.pack("<I", len(files))
    for directory, name, size, content_hash in files:
        out += struct.pack("<IH", directory, len(name)) + utf16(name) + struct.pack("<Q", size)
        if version == b"2":
            out += struct.pack("<Q", content_hash)
    return out


def entry_settings(arguments, variables, folder):
    def text(t):
        return struct.pack("<I", len(t.encode("utf-16-le")) // 2) + utf16(t)
    out = b"OFENTRY1" + struct.pack("<I", len(arguments)) + b"".join(text(a) for a in arguments)
    out += struct.pack("<I", len(variables)) + b"".join(text(n) + text(v) for n, v in variables)
    return out + text(folder)


def write(kind, name, data):
    folder = os.path.join(here, "seeds", kind)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# The first byte picks how the stream is cut into pieces.
app = [("app.exe", b"MZ" + bytes(62)), ("data\\greeting.txt", b"hello\n"), ("empty", b""),
       ("lib/onefile_12_133500000000000000", b"x" * 40)]
write("record_stream", "three_files", b"\x05" + record_stream(app))
write("record_stream", "one_byte_pieces", b"\x40" + record_stream(app[:2]))
write("record_stream", "end_only", b"\x3f" + record_stream([]))
write("record_stream", "unsafe_names", b"\x07" + record_stream([("..\\up", b"1"), ("C:x", b"2"), ("\\abs", b"")]))

template = "{CACHE_DIR}\\onefile\\app\\{DIGEST}"
directories = ["", "data", "lib\\x64"]
files = [(0, "app.exe", 64, 1), (1, "greeting.txt", 6, 2), (2, "a.dll", 0, 3)]
write("cache_settings", "version2", cache_settings(b"2", template, "app.exe", directories, files))
write("cache_settings", "version1", cache_settings(b"1", template, "app.exe", directories, files))
write("cache_settings", "completion_record", b"OFCACHE2" + bytes(16) + struct.pack("<Q", 133500000000000000))

write("entry_settings", "node", entry_settings(["{APP_DIR}\\app\\main.js"], [("NODE_ENV", "production")], ""))
write("entry_settings", "everything", entry_settings(["", "two words", 'say "hi"', "-m"],
                                                     [("PATH", "{APP_DIR};{EXE_DIR}"), ("REMOVED", "")],
                                                     "{EXE_DIR}\\data"))


def linux_sections(sections, stub=b"\x7fELF" + bytes(60)):
    body = b"".join(struct.pack("<IQ", section_id, len(content)) + content for section_id, content in sections)
    return stub + body + b"OFLNXPK1" + struct.pack("<Q", len(body))


write("linux_sections", "everything", linux_sections([(29, b"OFCACHE2" + bytes(16)), (31, b"\0"),
                                                      (32, entry_settings(["-m"], [], "")), (34, b"\1\0\1")]))
def links(pairs):
    def text(t):
        return struct.pack("<H", len(t.encode("utf-16-le")) // 2) + utf16(t)
    return struct.pack("<I", len(pairs)) + b"".join(text(n) + text(t) for n, t in pairs)


write("linux_sections", "links", linux_sections([(34, b"\1\0"), (35, links([("lib\\libz.so.1", "libz.so.1.2.13"),
                                                                          ("lib\\sub\\up", "../../x"),
                                                                          ("here", ".")]))]))
write("linux_sections", "modes_only", linux_sections([(34, b"\1")]))
write("linux_sections", "none", linux_sections([], stub=b""))


def elf_with_sections(sections, names_index=None):
    """A 64-bit little-endian ELF file: the file header, the sections'
    contents, the name table, then the section headers (a null one first,
    the name table last); sections: (name, type, content)."""
    names = b"\0.shstrtab\0"
    body = b""
    headers = [bytes(64)]
    for name, kind, content in sections:
        headers.append(struct.pack("<IIQQQQIIQQ", len(names), kind, 0, 0, 64 + len(body), len(content), 0, 0, 1, 0))
        names += name + b"\0"
        body += content
    names_offset = 64 + len(body)
    headers.append(struct.pack("<IIQQQQIIQQ", 1, 3, 0, 0, names_offset, len(names), 0, 0, 1, 0))
    table = names_offset + len(names)
    count = len(headers)
    if names_index == 0xffff:
        headers[0] = struct.pack("<IIQQQQIIQQ", 0, 0, 0, 0, 0, 0, count - 1, 0, 0, 0)  # sh_link: the name table
    header = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9) + struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0, 0, table, 0, 64,
                                                                       0, 0, 64, count,
                                                                       count - 1 if names_index is None
                                                                       else names_index)
    return header + body + names + b"".join(headers)


package = b"\0" * 12 + b"OFLNXPK1" + bytes(8) + b"QVY\0" + struct.pack("<Q", 4)
write("elf_sections", "stub_and_package", elf_with_sections([(b".onefile.stub", 1, b"onefile-launcher-stub/1"),
                                                             (b".onefile.package", 1, package)]))
write("elf_sections", "stub_only", elf_with_sections([(b".onefile.stub", 1, b"onefile-launcher-stub/1")]))
write("elf_sections", "package_without_content", elf_with_sections([(b".onefile.package", 8, b"")]))
write("elf_sections", "extended_numbering", elf_with_sections([(b".onefile.package", 1, package)], 0xffff))

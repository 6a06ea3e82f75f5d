#!/usr/bin/env python3
"""Checks the sample setup: INI files, descriptions, register files and image files.

It reads the files as the virtual producer would find them under its two base folders
(VirtualCamera/ and VirtualFrameGrabber/ beside this script, or the folders given with
--camera-base and --grabber-base) and reports every inconsistency it finds. Exit code 0
when everything holds, 1 otherwise.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
NS = "{http://www.genicam.org/GenApi/Version_1_1}"
XML_WINDOW = 0x100000

REFERENCE_TAGS = {"pValue", "pMin", "pMax", "pInc", "pIsLocked", "pIsAvailable", "pIsImplemented",
                  "pSelected", "pFeature", "pIndex", "pVariable", "pInvalidator", "pPort", "pAddress",
                  "pLength", "pCommandValue", "pValueDefault", "pError", "pAlias", "pCastAlias",
                  "pBlockPolling"}
INTEGER_KINDS = {"Integer", "IntReg", "MaskedIntReg", "IntSwissKnife", "IntConverter"}
VALUE_KINDS = INTEGER_KINDS | {"Float", "FloatReg", "SwissKnife", "Converter", "Boolean", "Enumeration"}
FEATURE_KINDS = VALUE_KINDS | {"Category", "Command", "String", "StringReg", "Register"}
REGISTER_KINDS = {"IntReg", "MaskedIntReg", "StringReg", "FloatReg", "Register", "StructReg"}

# User-name and serial-number string registers by camera transport-layer type.
NAME_ADDRESSES = {0x1: (0xE8, 0xD8), 0x40: (0xE8, 0xD8), 0x4: (0x184, 0x144), 0x80: (0x184, 0x144),
                  0x100: (0x20C0, 0x20B0), 0x200: (0x20C0, 0x20B0)}
SERIES_3D = ("ZT-KR", "ZT-KW", "ZT-KWN", "ZT-LF", "ZT-LH", "ZT-LJ", "ZT-LNP")
MODE_NAMES = ("Origin", "Depth", "PointCloud3D", "Range3DImage", "Color", "Mono")
CHUNK_MARKER = 0x617D18DB


class Report:
    def __init__(self):
        self.errors = 0
        self.checks = 0

    def check(self, condition, text):
        self.checks += 1
        if not condition:
            self.errors += 1
            print(f"FAIL {text}")
        return condition


R = Report()


# ---- INI -------------------------------------------------------------------------------

def read_ini(path):
    sections, current = {}, None
    with open(path, "rb") as f:
        raw = f.read()
    R.check(b"\r" not in raw, f"{path}: lines end with LF only")
    for number, line in enumerate(raw.decode("utf-8").split("\n"), 1):
        if not line:
            continue
        if line.startswith("["):
            current = line[1:line.index("]")]
            R.check(current not in sections, f"{path}:{number}: section {current} appears once")
            sections[current] = {}
            continue
        R.check(current is not None and "=" in line and " " not in line.split("=", 1)[0],
                f"{path}:{number}: key=value line inside a section")
        key, value = line.split("=", 1)
        R.check(key not in sections[current], f"{path}:{number}: key {key} appears once in {current}")
        sections[current][key] = value
    return sections


def safe_name(text):
    return bool(text) and "/" not in text and "\\" not in text and ".." not in text and \
        not any(ord(c) < 32 for c in text)


# ---- register files --------------------------------------------------------------------

def read_int_regs(path):
    regs = {}
    with open(path, "rb") as f:
        data = f.read()
    R.check(data.endswith(b"\r\n"), f"{path}: last line ends with CR LF")
    lines = data.split(b"\r\n")[:-1]
    last = -1
    for line in lines:
        text = line.decode("ascii")
        ok = re.fullmatch(r"[0-9a-f]+ [0-9]+", text) is not None
        R.check(ok, f"{path}: line {text!r} is 'hex-address decimal-value'")
        if not ok:
            continue
        address, value = (int(p, 16) if i == 0 else int(p) for i, p in enumerate(text.split(" ")))
        R.check(value <= 0xFFFFFFFF, f"{path}: value of {address:#x} fits 32 bits")
        R.check(address > last, f"{path}: address {address:#x} in ascending order, listed once")
        last = address
        regs[address] = value
    return regs


def read_str_regs(path):
    regs = {}
    with open(path, "rb") as f:
        data = f.read()
    R.check(data.endswith(b"\r\n"), f"{path}: last line ends with CR LF")
    last = -1
    for line in data.split(b"\r\n")[:-1]:
        text = line.decode("utf-8")
        m = re.fullmatch(r"([0-9a-f]+) (.*)", text)
        R.check(m is not None, f"{path}: line {text!r} is 'hex-address text'")
        if not m:
            continue
        R.check(len(line) + 2 <= 126, f"{path}: line {text!r} fits the 127-byte line buffer")
        address = int(m.group(1), 16)
        R.check(address > last, f"{path}: address {address:#x} in ascending order, listed once")
        last = address
        regs[address] = m.group(2)
    return regs


# ---- descriptions ----------------------------------------------------------------------

def integer_text(text):
    text = text.strip()
    return int(text, 16) if text.lower().startswith("0x") else int(text)


def evaluate(formula, variables, integer=False):
    """Evaluates a GenICam formula: ?:, || && | ^ & = <> < > <= >= << >> + - * / % **,
    unary - + ~ !, brackets, ROUND TRUNC FLOOR CEIL ABS; integer mode truncates divisions."""
    tokens = re.findall(r"0x[0-9A-Fa-f]+|\d+\.?\d*(?:[eE][-+]?\d+)?|[A-Za-z_][A-Za-z_0-9.]*|"
                        r"\|\||&&|<>|<=|>=|<<|>>|\*\*|[-+*/%()?:<>=&|^~!,]", formula)
    R.check("".join(tokens) == re.sub(r"\s+", "", formula), f"formula {formula!r} tokenises")
    pos = [0]

    def peek():
        return tokens[pos[0]] if pos[0] < len(tokens) else None

    def take(expected=None):
        token = peek()
        if expected is not None and token != expected:
            raise ValueError(f"{formula}: expected {expected} at {token}")
        pos[0] += 1
        return token

    def div(a, b):
        return int(a / b) if integer else a / b

    binary = [("||", "&&"), ("|",), ("^",), ("&",), ("=", "<>"), ("<", ">", "<=", ">="), ("<<", ">>"),
              ("+", "-"), ("*", "/", "%")]
    ops = {"||": lambda a, b: int(bool(a) or bool(b)), "&&": lambda a, b: int(bool(a) and bool(b)),
           "|": lambda a, b: int(a) | int(b), "^": lambda a, b: int(a) ^ int(b), "&": lambda a, b: int(a) & int(b),
           "=": lambda a, b: int(a == b), "<>": lambda a, b: int(a != b), "<": lambda a, b: int(a < b),
           ">": lambda a, b: int(a > b), "<=": lambda a, b: int(a <= b), ">=": lambda a, b: int(a >= b),
           "<<": lambda a, b: int(a) << int(b), ">>": lambda a, b: int(a) >> int(b), "+": lambda a, b: a + b,
           "-": lambda a, b: a - b, "*": lambda a, b: a * b, "/": div, "%": lambda a, b: a % b}
    functions = {"ROUND": round, "TRUNC": int, "FLOOR": lambda v: int(v // 1), "CEIL": lambda v: -int(-v // 1),
                 "ABS": abs}

    def ternary():
        cond = level(0)
        if peek() == "?":
            take("?")
            a = ternary()
            take(":")
            b = ternary()
            return a if cond else b
        return cond

    def level(n):
        if n == len(binary):
            return power()
        value = level(n + 1)
        while peek() in binary[n]:
            op = take()
            value = ops[op](value, level(n + 1))
        return value

    def power():
        token = peek()
        if token in ("-", "+", "~", "!"):
            take()
            value = power()
            return {"-": -value, "+": value, "~": ~int(value), "!": int(not value)}[token]
        base = primary()
        if peek() == "**":
            take()
            return base ** power()
        return base

    def primary():
        token = take()
        if token == "(":
            value = ternary()
            take(")")
            return value
        if token.upper() in functions and peek() == "(":
            take("(")
            value = ternary()
            take(")")
            return functions[token.upper()](value)
        if re.fullmatch(r"0x[0-9A-Fa-f]+", token):
            return int(token, 16)
        if re.fullmatch(r"[\d.]+(?:[eE][-+]?\d+)?", token):
            return float(token) if ("." in token or "e" in token.lower()) else int(token)
        if token not in variables:
            raise ValueError(f"{formula}: unknown variable {token}")
        return variables[token]

    result = ternary()
    if peek() is not None:
        raise ValueError(f"{formula}: trailing {peek()}")
    return result


class Desc:
    def __init__(self, path):
        self.path = path
        self.tree = ET.parse(path)
        self.root = self.tree.getroot()
        self.nodes = {}
        for child in self.root:
            if not isinstance(child.tag, str):
                continue
            tag = child.tag.replace(NS, "")
            name = child.get("Name")
            R.check(name is not None, f"{path}: <{tag}> has a Name")
            R.check(name not in self.nodes, f"{path}: node {name} defined once")
            self.nodes[name] = (tag, child)
            entries = [entry.get("Name") for entry in child.findall(NS + "EnumEntry")]
            R.check(len(entries) == len(set(entries)), f"{path}: entries of {name} have distinct names")
            values = [integer_text(entry.find(NS + "Value").text) for entry in child.findall(NS + "EnumEntry")]
            R.check(len(values) == len(set(values)), f"{path}: entries of {name} have distinct values")

    def kind(self, name):
        return self.nodes[name][0] if name in self.nodes else None

    def el(self, name):
        return self.nodes[name][1]

    def child(self, name, tag):
        found = self.el(name).find(NS + tag)
        return None if found is None else found.text

    def endian(self, name):
        return self.child(name, "Endianess") or "BigEndian"


def check_root(d, little_endian):
    root = d.root
    R.check(root.tag == NS + "RegisterDescription", f"{d.path}: root element RegisterDescription (schema 1.1)")
    for attribute in ("ModelName", "VendorName", "ToolTip", "StandardNameSpace", "SchemaMajorVersion",
                      "SchemaMinorVersion", "SchemaSubMinorVersion", "MajorVersion", "MinorVersion",
                      "SubMinorVersion", "ProductGuid", "VersionGuid"):
        R.check(root.get(attribute) is not None, f"{d.path}: RegisterDescription has {attribute}")
    R.check((root.get("SchemaMajorVersion"), root.get("SchemaMinorVersion")) == ("1", "1"),
            f"{d.path}: schema version 1.1")
    ports = [n for n, (k, _) in d.nodes.items() if k == "Port"]
    R.check(ports == ["Device"], f"{d.path}: exactly one Port, named Device (found {ports})")
    R.check(d.kind("Root") == "Category", f"{d.path}: a Root category")
    want = "LittleEndian" if little_endian else "BigEndian"
    for name, (kind, el) in d.nodes.items():
        if kind in ("IntReg", "MaskedIntReg", "FloatReg"):
            R.check(d.endian(name) == want, f"{d.path}: {name} is {want}")


def check_references(d):
    for name, (kind, el) in d.nodes.items():
        for sub in el.iter():
            tag = sub.tag.replace(NS, "") if isinstance(sub.tag, str) else ""
            if tag not in REFERENCE_TAGS:
                continue
            target = (sub.text or "").strip()
            target_kind = d.kind(target)
            if not R.check(target_kind is not None, f"{d.path}: {name}/{tag} names existing node {target!r}"):
                continue
            if tag == "pPort":
                R.check(target_kind == "Port", f"{d.path}: {name}/pPort names a Port")
            elif tag in ("pFeature", "pSelected"):
                R.check(target_kind in FEATURE_KINDS, f"{d.path}: {name}/{tag} {target} is a feature")
            elif tag in ("pIndex", "pIsLocked", "pIsAvailable", "pIsImplemented", "pInc"):
                R.check(target_kind in INTEGER_KINDS | {"Boolean"},
                        f"{d.path}: {name}/{tag} {target} is an integer node")
            elif tag in ("pValue", "pMin", "pMax", "pVariable", "pInvalidator"):
                R.check(target_kind in VALUE_KINDS | REGISTER_KINDS | {"Command"},
                        f"{d.path}: {name}/{tag} {target} is a value node")
    categories = {n for n, (k, _) in d.nodes.items() if k == "Category"}
    reachable, todo = set(), ["Root"]
    while todo:
        name = todo.pop()
        if name in reachable or d.kind(name) != "Category":
            reachable.add(name)
            continue
        reachable.add(name)
        todo += [(f.text or "").strip() for f in d.el(name).findall(NS + "pFeature")]
    R.check(categories <= reachable, f"{d.path}: every category hangs below Root")
    for name, (kind, el) in d.nodes.items():
        if el.get("NameSpace") == "Standard" and kind in FEATURE_KINDS - {"Category"} and \
                (d.child(name, "Visibility") or "Beginner") != "Invisible" and name != "TLParamsLocked":
            R.check(name in reachable, f"{d.path}: standard feature {name} is in a category")


def selector_values(d, register):
    """Values that a selector register takes: the entries of the enumerations and the
    ranges of the integers whose pValue is that register."""
    values = set()
    for name, (kind, el) in d.nodes.items():
        if kind not in ("Enumeration", "Integer") or d.child(name, "pValue") != register:
            continue
        if kind == "Enumeration":
            values |= {integer_text(e.find(NS + "Value").text) for e in el.findall(NS + "EnumEntry")}
        else:
            values |= set(range(integer_text(d.child(name, "Min")), integer_text(d.child(name, "Max")) + 1))
    if d.kind(register) == "Integer" and d.child(register, "Value") is not None:
        values |= set(range(integer_text(d.child(register, "Min")), integer_text(d.child(register, "Max")) + 1))
    return values


def register_addresses(d, name):
    el = d.el(name)
    base = integer_text(el.find(NS + "Address").text)
    index = el.find(NS + "pIndex")
    if index is None:
        return [(None, base)]
    offset = integer_text(index.get("Offset"))
    values = selector_values(d, index.text.strip())
    R.check(bool(values), f"{d.path}: {name} is indexed by {index.text} with known values")
    return [(v, base + v * offset) for v in sorted(values)]


def masked_value(d, name, word):
    el = d.el(name)
    big = d.endian(name) == "BigEndian"
    if el.find(NS + "Bit") is not None:
        low = high = integer_text(el.find(NS + "Bit").text)
    else:
        low, high = integer_text(el.find(NS + "LSB").text), integer_text(el.find(NS + "MSB").text)
    R.check(low >= high if big else low <= high,
            f"{d.path}: {name} names LSB and MSB in {'big' if big else 'little'}-endian bit order")
    if big:
        low, high = 31 - low, 31 - high
    low, high = min(low, high), max(low, high)
    return (word >> low) & ((1 << (high - low + 1)) - 1)


def signed(value, name, d):
    if d.child(name, "Sign") == "Signed" and value & 0x80000000:
        return value - (1 << 32)
    return value


def check_registers(d, int_regs, str_regs, reserved=()):
    used_int, used_str = set(), set()
    values = {}
    for name, (kind, el) in d.nodes.items():
        if kind not in REGISTER_KINDS:
            continue
        length = integer_text(el.find(NS + "Length").text)
        for key, address in register_addresses(d, name):
            R.check(address + length <= XML_WINDOW, f"{d.path}: {name} at {address:#x} lies below the XML window")
            if kind == "StringReg":
                R.check(length > 4, f"{d.path}: string register {name} is longer than 4 bytes")
                if R.check(address in str_regs, f"{d.path}: string register {name} at {address:#x} is in the file"):
                    R.check(len(str_regs[address].encode()) < length,
                            f"{d.path}: text of {name} fits {length} bytes with its terminator")
                used_str.add(address)
            else:
                R.check(length == 4, f"{d.path}: integer register {name} is 4 bytes")
                if R.check(address in int_regs, f"{d.path}: register {name} at {address:#x} is in the file"):
                    word = int_regs[address]
                    values[(name, key)] = masked_value(d, name, word) if kind == "MaskedIntReg" else signed(word, name, d)
                used_int.add(address)
    for address in sorted(set(int_regs) - used_int - set(reserved)):
        R.check(False, f"{d.path}: file register {address:#x} is named by the description")
    for address in sorted(set(str_regs) - used_str - set(reserved)):
        R.check(False, f"{d.path}: file string register {address:#x} is named by the description")
    return values


def register_of(d, name):
    """The register node a value node reads, following pValue through converters."""
    seen = 0
    while d.kind(name) is not None and d.kind(name) not in REGISTER_KINDS and seen < 8:
        pvalue = d.child(name, "pValue")
        if pvalue is None:
            return None
        name, seen = pvalue, seen + 1
    return name if d.kind(name) in REGISTER_KINDS else None


def check_values(d, values):
    """Every stored value is one a feature accepts: enumeration entries, integer and
    float ranges (converters evaluated), booleans 0 or 1."""
    for name, (kind, el) in d.nodes.items():
        pvalue = d.child(name, "pValue") if kind in ("Enumeration", "Integer", "Boolean", "Float") else None
        if pvalue is None:
            continue
        register = register_of(d, name)
        if register is None or d.kind(register) == "StringReg":
            continue
        for (reg, key), value in values.items():
            if reg != register:
                continue
            where = f"{d.path}: {name} = {value}" + (f" (index {key})" if key is not None else "")
            if kind == "Enumeration":
                entries = {integer_text(e.find(NS + "Value").text) for e in el.findall(NS + "EnumEntry")}
                R.check(value in entries, f"{where} is one of its entries")
            elif kind == "Boolean":
                R.check(value in (integer_text(d.child(name, "OnValue")), integer_text(d.child(name, "OffValue"))),
                        f"{where} is its on or off value")
            elif kind == "Integer" and pvalue == register:
                if d.child(name, "Min") is not None:
                    R.check(value >= integer_text(d.child(name, "Min")), f"{where} is not below Min")
                if d.child(name, "Max") is not None:
                    R.check(value <= integer_text(d.child(name, "Max")), f"{where} is not above Max")
                if d.child(name, "Inc") is not None and d.child(name, "Min") is not None:
                    R.check((value - integer_text(d.child(name, "Min"))) % integer_text(d.child(name, "Inc")) == 0,
                            f"{where} is on the increment grid")
            elif kind == "Integer" and d.kind(pvalue) == "IntConverter":
                result = evaluate(d.child(pvalue, "FormulaFrom"), {"TO": value}, integer=True)
                low, high = d.child(name, "Min"), d.child(name, "Max")
                R.check((low is None or result >= integer_text(low)) and (high is None or result <= integer_text(high)),
                        f"{where} converts to {result}, inside [{low}, {high}]")
                back = evaluate(d.child(pvalue, "FormulaTo"), {"FROM": result}, integer=True)
                R.check(back == value, f"{where}: the converter turns {result} back into {back}")
            elif kind == "Float" and d.kind(pvalue) == "Converter":
                result = evaluate(d.child(pvalue, "FormulaFrom"), {"TO": value})
                low, high = d.child(name, "Min"), d.child(name, "Max")
                R.check((low is None or result >= float(low)) and (high is None or result <= float(high)),
                        f"{where} converts to {result}, inside [{low}, {high}]")
                back = evaluate(d.child(pvalue, "FormulaTo"), {"FROM": result})
                R.check(back == value, f"{where}: the converter turns {result} back into {back}")


def swiss_value(d, name, regs_by_name):
    kind = d.kind(name)
    if kind in REGISTER_KINDS:
        return regs_by_name[name]
    if kind in ("IntSwissKnife", "SwissKnife"):
        variables = {v.get("Name"): swiss_value(d, v.text.strip(), regs_by_name)
                     for v in d.el(name).findall(NS + "pVariable")}
        result = evaluate(d.child(name, "Formula"), variables, integer=kind == "IntSwissKnife")
        return int(result) if kind == "IntSwissKnife" else result
    if kind == "Integer":
        return swiss_value(d, d.child(name, "pValue"), regs_by_name)
    raise ValueError(name)


# ---- images ----------------------------------------------------------------------------

def jpeg_geometry(path):
    with open(path, "rb") as f:
        data = f.read()
    R.check(data[:2] == b"\xff\xd8", f"{path}: starts with a JPEG SOI marker")
    i = 2
    while i + 4 <= len(data):
        if data[i] != 0xFF:
            break
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height, data[i + 9]
        i += 2 + length
    R.check(False, f"{path}: has a frame header")
    return 0, 0, 0


def bmp_geometry(path):
    with open(path, "rb") as f:
        data = f.read()
    R.check(data[:2] == b"BM", f"{path}: starts with BM")
    width, height = struct.unpack("<ii", data[18:26])
    bits = struct.unpack("<H", data[28:30])[0]
    components = 3
    if bits == 8:
        offset = 14 + struct.unpack("<I", data[14:18])[0]
        palette = data[offset:offset + 1024]
        grey = all(palette[4 * i] == palette[4 * i + 1] == palette[4 * i + 2] for i in range(256))
        components = 1 if grey else 3
    return width, abs(height), components


def parse_trailer(data):
    """The chunk trailer read backwards as the stream reads it: (L0, [(id, offset, length)])."""
    chunks, p = [], len(data)
    while p > 8:
        length, chunk_id = struct.unpack("<I", data[p - 4:p])[0], struct.unpack("<I", data[p - 8:p - 4])[0]
        p -= 8
        if length > p:
            return None, chunks
        p -= length
        if chunk_id == CHUNK_MARKER:
            return length, chunks
        chunks.append((chunk_id, p, length))
    return None, chunks


def apply_chunks(data, chunks, geometry):
    for chunk_id, offset, length in chunks:
        body = data[offset:offset + length]
        if chunk_id == 0xA5A50009:
            body = b"".join(body[i:i + 4][::-1] for i in range(0, length - length % 4, 4)) + body[length - length % 4:]
            chunk_id = 0xA5A50109
        if chunk_id == 0xA5A50109:
            b = body
            if b[0] & 1:
                geometry.update(ox=b[1] * 256 + (b[0] & 0xFE), oy=b[3] * 256 + b[2], w=b[5] * 256 + (b[4] & 0xFE),
                                h=b[7] * 256 + b[6])
            else:
                geometry.update(ox=(b[1] & 0x0F) * 256 + b[0], oy=b[2] * 16 + (b[1] >> 4), w=(b[5] & 0x0F) * 256 + b[4],
                                h=(b[7] & 0x0F) * 4096 + b[6] * 16 + (b[5] >> 4))
            continue
        value = struct.unpack("<I", body[:4])[0]
        key = {0xA5A5010A: "w", 0xA5A5010B: "h", 0xA5A5010C: "ox", 0xA5A5010D: "oy", 0xA5A5010E: "pf",
               0xA5A53D01: "w", 0xA5A53D02: "h"}.get(chunk_id)
        R.check(key is not None, f"chunk {chunk_id:#x} is a known chunk")
        if key:
            geometry[key] = value


def check_images(folder, cam_regs, three_d):
    width, height = cam_regs["WidthMax"], cam_regs["HeightMax"]
    found = 0
    for sub in ("Mono8", "RGB24", "Bayer8", "Chunk"):
        path = os.path.join(folder, sub)
        if not os.path.isdir(path):
            continue
        R.check((sub == "Chunk") == three_d, f"{path}: folder fits a {'3D' if three_d else '2D'} camera")
        for entry in sorted(os.listdir(path)):
            file = os.path.join(path, entry)
            found += 1
            if sub == "Chunk":
                check_raw_frame(file, cam_regs)
                continue
            ext = entry.rsplit(".", 1)[-1]
            R.check(ext in ("jpg", "bmp"), f"{file}: extension .jpg or .bmp")
            w, h, components = jpeg_geometry(file) if ext == "jpg" else bmp_geometry(file)
            R.check((w, h) == (width, height), f"{file}: {w} x {h} matches WidthMax x HeightMax {width} x {height}")
            R.check(components == (1 if sub == "Mono8" else 3),
                    f"{file}: {components} components fit the {sub} folder")
    R.check(found > 0, f"{folder}: holds image files")


def check_raw_frame(path, cam_regs):
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path)
    modes = [m for m in MODE_NAMES if m in path]
    R.check(len(modes) == 1, f"{path}: the path names exactly one 3D image mode ({modes})")
    length0, chunks = parse_trailer(data)
    if not R.check(length0 is not None, f"{path}: the trailer ends at the image marker"):
        return
    R.check(length0 + 8 + sum(l + 8 for _, _, l in chunks) == len(data), f"{path}: trailer covers the file")
    geometry = {"w": cam_regs["Width"], "h": cam_regs["Height"], "ox": 0, "oy": 0, "pf": cam_regs["PixelFormat"]}
    geometry["pf"] = {"Origin": 0x01080001, "PointCloud3D": 0x023000B9, "Range3DImage": 0x011000B8}.get(
        modes[0], geometry["pf"])
    apply_chunks(data, chunks, geometry)
    bits = (geometry["pf"] >> 16) & 0xFF
    R.check(geometry["w"] * geometry["h"] * bits // 8 == length0,
            f"{name}: {geometry['w']} x {geometry['h']} at {bits} bits fills the {length0} image bytes")
    R.check(len(data) <= cam_regs["PayloadSize"],
            f"{name}: the frame's {len(data)} bytes fit PayloadSize {cam_regs['PayloadSize']}")
    R.check(geometry["w"] + geometry["ox"] <= cam_regs["WidthMax"] and
            geometry["h"] + geometry["oy"] <= cam_regs["HeightMax"], f"{name}: region lies on the sensor")


# ---- devices ---------------------------------------------------------------------------

class AravisOracle:
    """Builds aravis_check.c when Aravis and a C compiler are there, and runs it over one
    description with its register files."""

    def __init__(self, enabled):
        self.binary = None
        self.workdir = None
        if not enabled or not shutil.which("cc") or not shutil.which("pkg-config") or \
                subprocess.run(["pkg-config", "--exists", "aravis-0.8"]).returncode != 0:
            print("note: Aravis check skipped (needs cc and libaravis-dev)")
            return
        self.workdir = tempfile.mkdtemp(prefix="zt-aravis-check-")
        self.binary = os.path.join(self.workdir, "aravis_check")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "aravis-0.8"], capture_output=True,
                               text=True).stdout.split()
        built = subprocess.run(["cc", "-o", self.binary, os.path.join(HERE, "aravis_check.c")] + flags)
        if not R.check(built.returncode == 0, "aravis_check.c builds"):
            self.binary = None

    def run(self, folder, model, little_endian):
        if not self.binary:
            return
        base = os.path.join(folder, model)
        run = subprocess.run([self.binary, base + ".xml", base + "_regfile.dat", base + "_strRegFile.dat",
                              "little" if little_endian else "big"], capture_output=True, text=True)
        lines = run.stdout.splitlines()
        for line in lines:
            if line.startswith("FAIL"):
                print(f"{base}.xml (Aravis): {line}")
        R.check(run.returncode == 0, f"{base}.xml evaluates in Aravis ({lines[-1] if lines else run.stderr.strip()})")

    def close(self):
        if self.workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)


ORACLE = None


def byte_reversed(value):
    return int.from_bytes(value.to_bytes(4, "big"), "little")


def load_description(folder, model, little_endian, reversed_words=False):
    """A camera's file holds register values; a frame grabber's file holds each word as its
    bytes lie in the big-endian port (reversed_words): the values are its words reversed, and
    the port presents a word's bytes as they lie in memory, which the Aravis check's little
    mode does."""
    xml = os.path.join(folder, f"{model}.xml")
    if not R.check(os.path.isfile(xml), f"{xml} exists"):
        return None
    if shutil.which("xmllint"):
        R.check(subprocess.run(["xmllint", "--noout", xml]).returncode == 0, f"{xml}: well-formed (xmllint)")
    d = Desc(xml)
    if ORACLE:
        ORACLE.run(folder, model, little_endian or reversed_words)
    check_root(d, little_endian)
    check_references(d)
    int_regs = read_int_regs(os.path.join(folder, f"{model}_regfile.dat"))
    if reversed_words:
        int_regs = {address: byte_reversed(word) for address, word in int_regs.items()}
    str_regs = read_str_regs(os.path.join(folder, f"{model}_strRegFile.dat"))
    return d, int_regs, str_regs


def feature_values(d, int_regs, str_regs, values):
    regs_by_name = {}
    for (reg, key), value in values.items():
        if key is None:
            regs_by_name[reg] = value
    selector_keyed = {}
    for (reg, key), value in values.items():
        if key is not None:
            selector_keyed.setdefault(reg, {})[key] = value
    # Indexed registers at the current selector value.
    for reg, by_key in selector_keyed.items():
        selector = d.el(reg).find(NS + "pIndex").text.strip()
        current = regs_by_name.get(selector, 0) if d.kind(selector) in REGISTER_KINDS else \
            integer_text(d.child(selector, "Value"))
        regs_by_name[reg] = by_key.get(current)
    out = {}
    for name in ("Width", "Height", "WidthMax", "HeightMax", "OffsetX", "OffsetY", "PayloadSize"):
        if d.kind(name):
            out[name] = swiss_value(d, name, regs_by_name)
    for name in ("PixelFormat", "TriggerMode", "TriggerSource", "ChunkModeActive", "Scan3dImageMode",
                 "LinkSelector", "StreamSelector", "AcquisitionBurstFrameCount"):
        if d.kind(name):
            out[name] = regs_by_name[register_of(d, name)]
    for name in ("DeviceModelName", "DeviceSerialNumber", "DeviceUserID", "DeviceVendorName"):
        if d.kind(name):
            out[name] = str_regs.get(integer_text(d.el(name).find(NS + "Address").text))
    for name in ("ResultingFrameRate",):
        if d.kind(name):
            out[name] = swiss_value(d, d.child(name, "pValue"), regs_by_name)
    return out


def check_camera(base, serial, section, grabbers):
    tl = int(section.get("nTLayerType", "0"), 16)
    R.check(tl in NAME_ADDRESSES, f"camera {serial}: transport-layer type {tl:#x} is a camera type")
    R.check(safe_name(serial), f"camera {serial}: the section name is a safe folder name")
    R.check(section.get("chSerialNumber") == serial, f"camera {serial}: chSerialNumber names its section")
    R.check(section.get("bIsConnect") == "0" and section.get("bIsOffLine") == "0",
            f"camera {serial}: listed and not in use")
    model = section.get("chModelName", "")
    R.check(safe_name(model), f"camera {serial}: model {model!r} is a safe file name")
    limits = {"chSerialNumber": 16, "chModelName": 32, "chUserDefinedName": 16, "chManufacturerName": 32,
              "chDeviceVersion": 32, "chManufacturerSpecificInfo": 48} if tl in (1, 0x40) else {}
    for key, size in limits.items():
        R.check(len(section.get(key, "")) < size, f"camera {serial}: {key} fits {size} bytes")
    if tl in (0x80, 0x100, 0x200):
        R.check(section.get("chInterfaceID") in grabbers, f"camera {serial}: chInterfaceID names a frame grabber")
        R.check(bool(section.get("chDeviceID")), f"camera {serial}: has a chDeviceID")
    folder = os.path.join(base, "Cameras", serial)
    loaded = load_description(folder, model, little_endian=tl not in (1, 0x40))
    if not loaded:
        return
    d, int_regs, str_regs = loaded
    values = check_registers(d, int_regs, str_regs)
    check_values(d, values)
    user, serial_address = NAME_ADDRESSES[tl]
    R.check(str_regs.get(user) == section.get("chUserDefinedName"),
            f"camera {serial}: string register {user:#x} holds the INI user-defined name")
    R.check(str_regs.get(serial_address) == serial, f"camera {serial}: string register {serial_address:#x} holds the serial")
    for address, what in ((0x30840, "trigger mode"), (0x308D8, "trigger source"), (0x30880, "software trigger"),
                          (0x3180C, "save")):
        R.check(address in int_regs, f"camera {serial}: {what} register {address:#x} is in the register file")
    f = feature_values(d, int_regs, str_regs, values)
    R.check(f.get("DeviceModelName") == model, f"camera {serial}: DeviceModelName is the INI model")
    R.check(f.get("DeviceSerialNumber") == serial, f"camera {serial}: DeviceSerialNumber is the serial")
    R.check(f["Width"] == f["WidthMax"] and f["Height"] == f["HeightMax"], f"camera {serial}: full-sensor ROI")
    R.check(f["TriggerMode"] == 0, f"camera {serial}: free-running by default")
    three_d = f.get("ChunkModeActive", 0) != 0 and any(s in model for s in SERIES_3D)
    if three_d:
        R.check(tl in (1, 0x40), f"camera {serial}: a 3D camera is a GigE camera (its mode register reads big-endian)")
        R.check(0x35400 in int_regs, f"camera {serial}: 3D image mode register 0x35400 is in the register file")
    else:
        bits = (f["PixelFormat"] >> 16) & 0xFF
        R.check(f["PayloadSize"] == f["Width"] * f["Height"] * bits // 8, f"camera {serial}: PayloadSize is W*H*bpp/8")
        R.check(f["PixelFormat"] in (0x01080001, 0x02180014, 0x01100003, 0x01100005, 0x01080008, 0x01080009,
                                     0x0108000A, 0x0108000B), f"camera {serial}: default pixel format streams")
    R.check(0 < f["ResultingFrameRate"] <= 200, f"camera {serial}: ResultingFrameRate {f['ResultingFrameRate']}")
    check_images(folder, f, three_d)


def check_grabber(base, name, section):
    serial, model = section.get("chSerialNumber", ""), section.get("chModelName", "")
    R.check(name == serial, f"grabber {name}: the section is named by its serial number")
    R.check(safe_name(serial) and safe_name(model), f"grabber {name}: safe serial and model names")
    R.check(section.get("nTLayerType") == "8", f"grabber {name}: CoaXPress type 8")
    folder = os.path.join(base, "FrameGrabber", serial)
    # The grabber's port is big-endian.
    loaded = load_description(folder, model, little_endian=False, reversed_words=True)
    if not loaded:
        return
    d, int_regs, str_regs = loaded
    values = check_registers(d, int_regs, str_regs)
    check_values(d, values)
    R.check(str_regs.get(0x184) == section.get("chUserDefinedName"), f"grabber {name}: 0x184 holds the user name")
    R.check(str_regs.get(0x144) == serial, f"grabber {name}: 0x144 holds the serial number")
    for selector in ("LinkSelector", "StreamSelector"):
        entries = d.el(selector).findall(NS + "EnumEntry") if d.kind(selector) == "Enumeration" else []
        R.check(len(entries) == 4, f"grabber {name}: {selector} has 4 entries")
    for n in range(4):
        for address, kind in ((0x31020 + 4 * n, int_regs), (0x31090 + 64 * n, str_regs), (0x30830 + 64 * n, str_regs),
                              (0x30980 + 4 * n, int_regs), (0x309E0 + 4 * n, int_regs), (0x30A40 + 4 * n, int_regs),
                              (0x312A0 + 4 * n, int_regs), (0x31250 + 4 * n, int_regs), (0x50000 + 4 * n, int_regs),
                              (0x50080 + 4 * n, int_regs)):
            R.check(address in kind, f"grabber {name}: register {address:#x} is in the register files")
    for n in range(16):
        R.check(0x50130 + 4 * n in int_regs, f"grabber {name}: trigger input register {0x50130 + 4 * n:#x}")


def folder_size(path):
    return sum(os.path.getsize(os.path.join(root, f)) for root, _, files in os.walk(path) for f in files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--camera-base", default=os.path.join(HERE, "VirtualCamera"))
    parser.add_argument("--grabber-base", default=os.path.join(HERE, "VirtualFrameGrabber"))
    parser.add_argument("--no-aravis", action="store_true", help="skip the evaluation with Aravis")
    args = parser.parse_args()
    global ORACLE
    ORACLE = AravisOracle(not args.no_aravis)
    grabbers = read_ini(os.path.join(args.grabber_base, "VirtualFrameGrabberConfig.ini"))
    ids = {}
    for name, section in grabbers.items():
        if name != "Global":
            ids[section.get("chInterfaceID")] = name
            try:
                check_grabber(args.grabber_base, name, section)
            except Exception as error:
                R.check(False, f"grabber {name}: checking stopped at {error!r}")
    cameras = read_ini(os.path.join(args.camera_base, "VirtualCameraConfig.ini"))
    for serial, section in cameras.items():
        if serial != "Global":
            try:
                check_camera(args.camera_base, serial, section, ids)
            except Exception as error:  # a broken file must not hide the checks of the others
                R.check(False, f"camera {serial}: checking stopped at {error!r}")
    size = folder_size(args.camera_base) + folder_size(args.grabber_base)
    R.check(size <= 2 * 1024 * 1024, f"the setup takes {size} bytes, at most 2 MiB")
    ORACLE.close()
    print(f"{R.checks - R.errors} passed, {R.errors} failed")
    return 1 if R.errors else 0


if __name__ == "__main__":
    sys.exit(main())

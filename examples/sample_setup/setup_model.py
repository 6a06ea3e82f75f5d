"""The devices of the sample setup and a small writer of GenICam descriptions.

`make_descriptions.py` and `make_images.py` both read the device table below, so the
identities, geometries and pixel formats in the INI files, descriptions, register files
and image folders always agree.
"""

import re
import uuid

VENDOR = "ZTFG"

# PFNC pixel-format codes used by the sample cameras.
PFNC = {
    "Mono8": 0x01080001,
    "Mono10": 0x01100003,
    "Mono12": 0x01100005,
    "BayerRG8": 0x01080009,
    "RGB8": 0x02180014,
    "Coord3D_C16": 0x011000B8,
    "Coord3D_ABC16": 0x023000B9,
}

GRABBER = {
    "serial": "FG24C0005",
    "model": "ZT-FGCXP4",
    "interface_id": "ZTFG-CXP-FG24C0005",
    "version": "2.0.1",
    "user_name": "Grabber-A",
    "firmware": "3.2.1",
    "firmware_type": "Quad",
    "links": 4,
    "streams": 4,
}

# Transport-layer types of the camera INI file.
TL_GIGE, TL_USB3, TL_CXP = 0x1, 0x4, 0x100

CAMERAS = [
    {
        "serial": "ZGE24A0017",
        "model": "ZT-GE640C",
        "tltype": TL_GIGE,
        "kind": "2d",
        "version": "1.2.0",
        "firmware": "1.4.2",
        "info": "Virtual GigE Vision colour camera",
        "user_name": "Inspect-Top",
        "width": 640,
        "height": 480,
        "formats": ["BayerRG8", "RGB8", "Mono8"],
        "default_format": "BayerRG8",
        "max_rate_mhz": 30000,
        "exposure_us": 10000,
        "link_speed": 125000000,
        "ip": 0xA9FE1117,
        "mac": (0x025A, 0x54001117),
        "folders": ["Mono8", "RGB24", "Bayer8"],
    },
    {
        "serial": "ZU324B0042",
        "model": "ZT-U3M512",
        "tltype": TL_USB3,
        "kind": "2d",
        "version": "1.0.3",
        "firmware": "2.0.7",
        "info": "Virtual USB3 Vision monochrome camera",
        "family": "ZT-U3",
        "user_name": "Bench-Mono",
        "width": 512,
        "height": 384,
        "formats": ["Mono8", "Mono10", "Mono12"],
        "default_format": "Mono8",
        "max_rate_mhz": 60000,
        "exposure_us": 8000,
        "link_speed": 625000000,
        "usb": {"vid": 0xF0F0, "address": 5, "number": 1, "bcd": 0x0300,
                "guid": "F0F00001-0000-0000-0000-5A5533244200"},
        "folders": ["Mono8"],
    },
    {
        "serial": "ZCX24C0101",
        "model": "ZT-CX640C",
        "tltype": TL_CXP,
        "kind": "2d",
        "version": "1.1.0",
        "firmware": "1.0.9",
        "info": "Virtual CoaXPress colour camera",
        "user_name": "Inspect-Side",
        "device_id": "CXP-ZCX24C0101",
        "width": 640,
        "height": 512,
        "formats": ["RGB8", "BayerRG8", "Mono8"],
        "default_format": "RGB8",
        "max_rate_mhz": 100000,
        "exposure_us": 5000,
        "link_speed": 781250000,
        "cxp_config": 0x00010048,
        "folders": ["Mono8", "RGB24", "Bayer8"],
    },
    {
        "serial": "ZLJ24D0007",
        "model": "ZT-LJ320",
        "tltype": TL_GIGE,
        "kind": "3d",
        "version": "1.0.0",
        "firmware": "0.9.4",
        "info": "Virtual GigE Vision 3D profile camera",
        "user_name": "Profiler-3D",
        "width": 320,
        "height": 240,
        "formats": ["Coord3D_C16", "Coord3D_ABC16", "Mono8"],
        "default_format": "Coord3D_C16",
        "max_rate_mhz": 20000,
        "exposure_us": 2000,
        "link_speed": 125000000,
        "ip": 0xA9FE1118,
        "mac": (0x025A, 0x54001118),
        "folders": ["Chunk"],
    },
]

# 3D image modes of register 0x35400 (read big-endian by the camera).
SCAN3D_MODES = [("Mono", 0), ("Origin", 1), ("Depth", 2), ("PointCloud3D", 4),
                ("Range3DImage", 7), ("Color", 8)]
SCAN3D_DEFAULT_MODE = 7

# Room that a 3D frame's chunk trailer may take; part of the 3D camera's PayloadSize.
CHUNK_TRAILER_ROOM = 128


def schema_model_name(model):
    """The description's ModelName attribute admits only letters, digits and
    underscores; every other character becomes an underscore. The model name
    in the registers and INI files keeps its own spelling."""
    return re.sub(r"[^A-Za-z0-9_]", "_", model)


def esc(text):
    return str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def guid(*parts):
    return str(uuid.uuid5(uuid.NAMESPACE_URL, "ztfg-sample/" + "/".join(parts))).upper()


class Description:
    """Collects the nodes of one register description and the registers they name.

    Integer registers are 32-bit words held in host order; string registers hold text.
    Every register node added here records its address (for every selector value it is
    indexed by), so the register files are written from the same calls as the XML.
    """

    def __init__(self, model, tooltip, name_space, big_endian, version=(1, 0, 0)):
        self.model = model
        self.tooltip = tooltip
        self.name_space = name_space
        self.endian = "BigEndian" if big_endian else "LittleEndian"
        self.version = version
        self.categories = []          # (name, tooltip, display, visibility, [features])
        self.blocks = []              # lines of the node section
        self.names = set()
        self.int_regs = {}            # address -> value
        self.str_regs = {}            # address -> (text, length)

    # ---- registers --------------------------------------------------------------------
    def word(self, address, value):
        if address in self.int_regs and self.int_regs[address] != value:
            raise ValueError(f"{self.model}: register {address:#x} set twice")
        if address in self.str_regs:
            raise ValueError(f"{self.model}: {address:#x} is a string register")
        self.int_regs[address] = value & 0xFFFFFFFF

    def text(self, address, length, value):
        if len(value) >= length:
            raise ValueError(f"{self.model}: text {value!r} does not fit {length} bytes")
        if address in self.int_regs or address in self.str_regs:
            raise ValueError(f"{self.model}: register {address:#x} set twice")
        self.str_regs[address] = (value, length)

    # ---- layout -----------------------------------------------------------------------
    def comment(self, text):
        self.blocks.append("")
        self.blocks.append(f"  <!-- {text} -->")

    def category(self, name, features, tooltip, display=None, visibility="Beginner"):
        self.categories.append((name, tooltip, display, visibility, list(features)))

    def _node(self, tag, name, ns=None, tooltip=None, description=None, display=None,
              visibility=None, implemented=None, available=None, locked=None, imposed=None,
              invalidators=(), body=()):
        if name in self.names:
            raise ValueError(f"{self.model}: node {name} defined twice")
        self.names.add(name)
        head = f'  <{tag} Name="{name}"' + (f' NameSpace="{ns}"' if ns else "") + ">"
        lines = [head]
        for element, value in (("ToolTip", tooltip), ("Description", description),
                               ("DisplayName", display), ("Visibility", visibility),
                               ("pIsImplemented", implemented), ("pIsAvailable", available),
                               ("pIsLocked", locked), ("ImposedAccessMode", imposed)):
            if value is not None:
                lines.append(f"    <{element}>{esc(value)}</{element}>")
        for invalidator in invalidators:
            lines.append(f"    <pInvalidator>{invalidator}</pInvalidator>")
        for item in body:
            if isinstance(item, str):
                lines.append(item)
            else:
                element, value, *attrs = item
                attr = "".join(f' {k}="{esc(v)}"' for k, v in (attrs[0].items() if attrs else ()))
                lines.append(f"    <{element}{attr}>{esc(value)}</{element}>")
        lines.append(f"  </{tag}>")
        self.blocks.extend(lines)

    # ---- register nodes ---------------------------------------------------------------
    def _index_addresses(self, address, index):
        if index is None:
            return [(address, None)]
        _, offset, keys = index
        return [(address + key * offset, key) for key in keys]

    def int_reg(self, name, address, value, access="RW", sign="Unsigned", index=None,
                cachable="WriteThrough", polling=None, invalidators=(), tooltip=None,
                visibility="Invisible", unit=None, representation=None):
        """An IntReg; with index=(selector register, offset, keys) one word per key.
        value is a number or a dict key -> number."""
        for addr, key in self._index_addresses(address, index):
            self.word(addr, value[key] if isinstance(value, dict) else value)
        if access == "WO":
            cachable = "NoCache"
        body = [("Address", f"0x{address:X}")]
        if index is not None:
            body.append(("pIndex", index[0], {"Offset": str(index[1])}))
        body += [("Length", "4"), ("AccessMode", access), ("pPort", "Device"), ("Cachable", cachable)]
        if polling is not None:
            body.append(("PollingTime", str(polling)))
        # The schema places a register's invalidators after its caching rules.
        body += [("pInvalidator", invalidator) for invalidator in invalidators]
        body += [("Sign", sign), ("Endianess", self.endian)]
        if unit:
            body.append(("Unit", unit))
        if representation:
            body.append(("Representation", representation))
        self._node("IntReg", name, tooltip=tooltip, visibility=visibility, body=body)

    def masked_reg(self, name, address, bits, access="RW", sign="Unsigned",
                   cachable="WriteThrough", tooltip=None, visibility="Invisible"):
        """A MaskedIntReg over a word set with word(); bits is a bit number or (lsb, msb)
        in the description's own numbering (bit 0 is the most significant bit of a
        big-endian register, the least significant of a little-endian one)."""
        if address not in self.int_regs:
            raise ValueError(f"{self.model}: masked register {name} over unset word {address:#x}")
        body = [("Address", f"0x{address:X}"), ("Length", "4"), ("AccessMode", access),
                ("pPort", "Device"), ("Cachable", cachable)]
        if isinstance(bits, tuple):
            body += [("LSB", str(bits[0])), ("MSB", str(bits[1]))]
        else:
            body.append(("Bit", str(bits)))
        body += [("Sign", sign), ("Endianess", self.endian)]
        self._node("MaskedIntReg", name, tooltip=tooltip, visibility=visibility, body=body)

    def bit(self, position, width=1):
        """Description bit numbers (lsb, msb) of a field that starts at the numeric bit
        position (0 = least significant) of a 32-bit word."""
        low, high = position, position + width - 1
        if self.endian == "BigEndian":
            low, high = 31 - low, 31 - high
        return low if width == 1 else (low, high)

    def string_reg(self, name, address, length, value, access="RO", tooltip=None,
                   display=None, visibility="Beginner", ns="Standard", index=None,
                   description=None):
        """A StringReg feature; with index=(selector register, offset, {key: text})."""
        if index is None:
            self.text(address, length, value)
        else:
            for key, text in index[2].items():
                self.text(address + key * index[1], length, text)
        body = [("Address", f"0x{address:X}")]
        if index is not None:
            body.append(("pIndex", index[0], {"Offset": str(index[1])}))
        body += [("Length", str(length)), ("AccessMode", access), ("pPort", "Device"),
                 ("Cachable", "WriteThrough" if access != "RO" else "NoCache")]
        self._node("StringReg", name, ns=ns, tooltip=tooltip, display=display,
                   visibility=visibility, description=description, body=body)

    # ---- feature nodes ----------------------------------------------------------------
    def integer(self, name, pvalue=None, value=None, minimum=None, maximum=None, inc=None,
                pmin=None, pmax=None, pinc=None, unit=None, representation=None,
                selected=(), ns="Standard", tooltip=None, display=None, visibility="Beginner",
                available=None, locked=None, imposed=None, description=None):
        body = [("pValue", pvalue) if pvalue else ("Value", str(value))]
        body.append(("pMin", pmin) if pmin else ("Min", str(minimum)) if minimum is not None else None)
        body.append(("pMax", pmax) if pmax else ("Max", str(maximum)) if maximum is not None else None)
        body.append(("pInc", pinc) if pinc else ("Inc", str(inc)) if inc is not None else None)
        if unit:
            body.append(("Unit", unit))
        if representation:
            body.append(("Representation", representation))
        body += [("pSelected", s) for s in selected]
        self._node("Integer", name, ns=ns, tooltip=tooltip, display=display,
                   visibility=visibility, available=available, locked=locked, imposed=imposed,
                   description=description, body=[b for b in body if b])

    def float(self, name, pvalue, minimum=None, maximum=None, pmin=None, pmax=None, unit=None,
              representation="Linear", precision=None, selected=(), ns="Standard", tooltip=None,
              display=None, visibility="Beginner", available=None, locked=None, imposed=None):
        body = [("pValue", pvalue)]
        body.append(("pMin", pmin) if pmin else ("Min", str(minimum)) if minimum is not None else None)
        body.append(("pMax", pmax) if pmax else ("Max", str(maximum)) if maximum is not None else None)
        if unit:
            body.append(("Unit", unit))
        body.append(("Representation", representation))
        if precision is not None:
            body += [("DisplayNotation", "Fixed"), ("DisplayPrecision", str(precision))]
        body += [("pSelected", s) for s in selected]
        self._node("Float", name, ns=ns, tooltip=tooltip, display=display, visibility=visibility,
                   available=available, locked=locked, imposed=imposed, body=[b for b in body if b])

    def enumeration(self, name, entries, pvalue, selected=(), ns="Standard", tooltip=None,
                    display=None, visibility="Beginner", available=None, locked=None,
                    imposed=None):
        """entries: (name, value, tooltip) triples. Entry names are the symbolic names; they
        need to be unique within their enumeration only."""
        body = []
        for entry, value, tip in entries:
            body.append(f'    <EnumEntry Name="{entry}" NameSpace="{ns}">')
            if tip:
                body.append(f"      <ToolTip>{esc(tip)}</ToolTip>")
            body.append(f"      <Value>{value}</Value>")
            body.append("    </EnumEntry>")
        body.append(("pValue", pvalue))
        body += [("pSelected", s) for s in selected]
        self._node("Enumeration", name, ns=ns, tooltip=tooltip, display=display,
                   visibility=visibility, available=available, locked=locked, imposed=imposed,
                   body=body)

    def boolean(self, name, pvalue, selected=(), ns="Standard", tooltip=None, display=None,
                visibility="Beginner", available=None, locked=None, imposed=None):
        body = [("pValue", pvalue), ("OnValue", "1"), ("OffValue", "0")]
        body += [("pSelected", s) for s in selected]
        self._node("Boolean", name, ns=ns, tooltip=tooltip, display=display,
                   visibility=visibility, available=available, locked=locked, imposed=imposed,
                   body=body)

    def command(self, name, pvalue, command_value=1, ns="Standard", tooltip=None, display=None,
                visibility="Beginner", available=None, locked=None, imposed=None):
        self._node("Command", name, ns=ns, tooltip=tooltip, display=display,
                   visibility=visibility, available=available, locked=locked, imposed=imposed,
                   body=[("pValue", pvalue), ("CommandValue", str(command_value))])

    def converter(self, name, pvalue, formula_to, formula_from, variables=(), slope="Increasing"):
        body = [("pVariable", node, {"Name": var}) for var, node in variables]
        body += [("FormulaTo", formula_to), ("FormulaFrom", formula_from), ("pValue", pvalue),
                 ("Slope", slope)]
        self._node("Converter", name, visibility="Invisible", body=body)

    def int_converter(self, name, pvalue, formula_to, formula_from, slope="Increasing"):
        self._node("IntConverter", name, visibility="Invisible",
                   body=[("FormulaTo", formula_to), ("FormulaFrom", formula_from), ("pValue", pvalue),
                         ("Slope", slope)])

    def int_swiss_knife(self, name, formula, variables, tooltip=None, visibility="Invisible",
                        representation=None, unit=None, ns=None, display=None):
        body = [("pVariable", node, {"Name": var}) for var, node in variables]
        body.append(("Formula", formula))
        if unit:
            body.append(("Unit", unit))
        if representation:
            body.append(("Representation", representation))
        self._node("IntSwissKnife", name, ns=ns, tooltip=tooltip, display=display,
                   visibility=visibility, body=body)

    def swiss_knife(self, name, formula, variables, tooltip=None, visibility="Invisible",
                    unit=None, ns=None, display=None):
        body = [("pVariable", node, {"Name": var}) for var, node in variables]
        body.append(("Formula", formula))
        if unit:
            body.append(("Unit", unit))
        body.append(("Representation", "Linear"))
        self._node("SwissKnife", name, ns=ns, tooltip=tooltip, display=display,
                   visibility=visibility, body=body)

    # ---- output -----------------------------------------------------------------------
    def xml(self):
        major, minor, subminor = self.version
        out = ['<?xml version="1.0" encoding="utf-8"?>',
               "<RegisterDescription",
               f'  ModelName="{schema_model_name(self.model)}"',
               f'  VendorName="{VENDOR}"',
               f'  ToolTip="{esc(self.tooltip)}"',
               f'  StandardNameSpace="{self.name_space}"',
               '  SchemaMajorVersion="1"',
               '  SchemaMinorVersion="1"',
               '  SchemaSubMinorVersion="0"',
               f'  MajorVersion="{major}"',
               f'  MinorVersion="{minor}"',
               f'  SubMinorVersion="{subminor}"',
               f'  ProductGuid="{guid(self.model)}"',
               f'  VersionGuid="{guid(self.model, "%d.%d.%d" % self.version)}"',
               '  xmlns="http://www.genicam.org/GenApi/Version_1_1"',
               '  xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"',
               '  xsi:schemaLocation="http://www.genicam.org/GenApi/Version_1_1 '
               'http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd">',
               "",
               "  <!-- Categories -->"]
        for name, tooltip, display, visibility, features in self.categories:
            out.append(f'  <Category Name="{name}" NameSpace="Standard">')
            out.append(f"    <ToolTip>{esc(tooltip)}</ToolTip>")
            if display:
                out.append(f"    <DisplayName>{esc(display)}</DisplayName>")
            out.append(f"    <Visibility>{visibility}</Visibility>")
            out += [f"    <pFeature>{feature}</pFeature>" for feature in features]
            out.append("  </Category>")
            self.names.add(name)
        out += self.blocks
        out += ["", "  <!-- Port -->",
                '  <Port Name="Device" NameSpace="Standard">',
                "    <ToolTip>Port through which the description reaches the device registers</ToolTip>",
                "  </Port>", "", "</RegisterDescription>", ""]
        self.names.add("Device")
        return "\n".join(out)

    def int_reg_file(self, byte_reversed=False):
        """Lines "%x %u" CR LF; byte_reversed writes each value with its four bytes reversed."""
        def stored(value):
            return int.from_bytes(value.to_bytes(4, "big"), "little") if byte_reversed else value
        return "".join(f"{a:x} {stored(v)}\r\n" for a, v in sorted(self.int_regs.items()))

    def str_reg_file(self):
        return "".join(f"{a:x} {t}\r\n" for a, (t, _) in sorted(self.str_regs.items()))

#!/usr/bin/env python3
"""Writes the emulated card's interface description as C++ arrays, plain and
zipped (one deflated entry, fixed time stamp, so the bytes are reproducible)."""
import sys
import zipfile
import io


def as_array(name, data):
    lines = []
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    return ("extern const unsigned char %s[] = {\n%s\n};\nextern const unsigned long %sSize = %d;\n"
            % (name, "\n".join(lines), name, len(data)))


def main():
    xml_path, cpp_path, zip_path = sys.argv[1:4]
    with open(xml_path, "rb") as f:
        xml = f.read()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("LightControllerInterface.xml", date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = 0o644 << 16
        z.writestr(info, xml)
    zipped = buf.getvalue()
    with open(zip_path, "wb") as f:
        f.write(zipped)
    with open(cpp_path, "w") as f:
        f.write("// Generated from LightControllerInterface.xml at build time.\n")
        f.write(as_array("g_abyEmuInterfaceXml", xml))
        f.write(as_array("g_abyEmuInterfaceZip", zipped))


if __name__ == "__main__":
    main()

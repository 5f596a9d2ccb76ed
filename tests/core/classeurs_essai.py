#!/usr/bin/env python3
"""Workbooks for the reader's tests, written to stdout.

  openpyxl <case>   a workbook saved by openpyxl (an independent writer)
  parts             a zip of the parts given as a JSON object on stdin
  bomb <bytes>      a workbook whose sheet inflates to that many bytes
  liar <bytes>      the same, its headers claiming the sheet is 100 bytes
"""
import datetime
import io
import json
import sys
import zipfile


def openpyxl_case(case):
    import openpyxl
    from openpyxl.utils.datetime import CALENDAR_MAC_1904
    wb = openpyxl.Workbook()
    if case == "actif_second":
        notes = wb.active
        notes.title = "Notes"
        notes["A1"] = "not this one"
        ws = wb.create_sheet("Données")
        wb.active = 1
        ws["A1"] = "Awa Traoré"
        ws["B1"] = 70001
        ws["C1"] = 2.5
        ws["D1"] = True
        ws["E1"] = datetime.date(2024, 1, 15)
        ws["F1"] = datetime.datetime(2024, 1, 15, 8, 30)
        ws["G1"] = "=SUM(B1:C1)"
        ws["C4"] = "après un trou"
    elif case == "1904":
        wb.epoch = CALENDAR_MAC_1904
        ws = wb.active
        ws["A1"] = datetime.date(2024, 1, 15)
        ws["A2"] = 1.0
    else:
        raise SystemExit("unknown case " + case)
    out = io.BytesIO()
    wb.save(out)
    return out.getvalue()


def parts(contents):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in contents.items():
            z.writestr(name, text)
    return out.getvalue()


def bomb(size):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml", '<workbook><sheets><sheet name="A" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open("xl/worksheets/sheet1.xml", "w") as f:
            chunk = b" " * 65536
            for _ in range(size // len(chunk)):
                f.write(chunk)
    return out.getvalue()


def liar(size):
    data = bytearray(bomb(size))
    entry = zipfile.ZipFile(io.BytesIO(bytes(data))).getinfo("xl/worksheets/sheet1.xml")
    data[entry.header_offset + 22:entry.header_offset + 26] = (100).to_bytes(4, "little")
    central = data.rfind(b"PK\x01\x02", 0, data.find(b"PK\x05\x06"))
    while data[central + 46:central + 46 + 24] != b"xl/worksheets/sheet1.xml":
        central = data.rfind(b"PK\x01\x02", 0, central)
    data[central + 24:central + 28] = (100).to_bytes(4, "little")
    return bytes(data)


if __name__ == "__main__":
    if sys.argv[1] == "openpyxl":
        data = openpyxl_case(sys.argv[2])
    elif sys.argv[1] == "parts":
        data = parts(json.load(sys.stdin))
    elif sys.argv[1] == "liar":
        data = liar(int(sys.argv[2]))
    else:
        data = bomb(int(sys.argv[2]))
    sys.stdout.buffer.write(data)

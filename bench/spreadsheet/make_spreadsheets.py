#!/usr/bin/python3
"""Writes the same contact list as CSV, .xlsx, .ods and .xls for the spreadsheet benchmark:
  make_spreadsheets.py FOLDER ROWS
Columns: Email, FirstName, LastName, City, Amount (a number), Joined (a date), Note. The .xlsx is
laid out as Excel writes one (shared strings, a date style), the .ods as LibreOffice Calc writes
one; the .xls is written by xlwt (python3-xlwt) and holds at most 65535 records, the most an Excel
97-2003 sheet takes beside its header."""
import csv
import datetime
import os
import sys
import zipfile
from xml.sax.saxutils import escape

folder, rows = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
header = ['Email', 'FirstName', 'LastName', 'City', 'Amount', 'Joined', 'Note']
cities = ['Köln', 'Bonn', 'Łódź', 'Zürich', 'Paris', 'Oslo', 'Wien']
base = datetime.date(2020, 1, 1)

def record(i):
    return [f'person{i}@example.org', f'First{i % 977}', f'Last{i % 1009}', cities[i % len(cities)],
            round(i * 1.25, 2), base + datetime.timedelta(days=i % 1500), 'note, with "quotes"' if i % 10 == 0 else '']

records = [record(i) for i in range(rows)]

with open(os.path.join(folder, 'contacts.csv'), 'w', newline='', encoding='utf-8') as f:
    w = csv.writer(f, lineterminator='\r\n')
    w.writerow(header)
    for r in records:
        w.writerow([r[0], r[1], r[2], r[3], r[4], r[5].isoformat(), r[6]])

def serial(d):
    return (d - datetime.date(1899, 12, 30)).days

def col(n):
    s = ''
    n += 1
    while n:
        n, m = divmod(n - 1, 26)
        s = chr(65 + m) + s
    return s

# .xlsx
strings, index = [], {}
def sst(text):
    if text not in index:
        index[text] = len(strings)
        strings.append(text)
    return index[text]

sheet = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
         '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>']
def xrow(n, cells):
    out = [f'<row r="{n + 1}">']
    for c, (kind, v) in enumerate(cells):
        ref = f'{col(c)}{n + 1}'
        if kind == 's':
            out.append(f'<c r="{ref}" t="s"><v>{sst(v)}</v></c>')
        elif kind == 'd':
            out.append(f'<c r="{ref}" s="1"><v>{v}</v></c>')
        else:
            out.append(f'<c r="{ref}"><v>{v}</v></c>')
    out.append('</row>')
    return ''.join(out)
sheet.append(xrow(0, [('s', h) for h in header]))
for i, r in enumerate(records):
    cells = [('s', r[0]), ('s', r[1]), ('s', r[2]), ('s', r[3]), ('n', r[4]), ('d', serial(r[5]))]
    if r[6]:
        cells.append(('s', r[6]))
    sheet.append(xrow(i + 1, cells))
sheet.append('</sheetData></worksheet>')
shared = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
          f'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" uniqueCount="{len(strings)}">'
          + ''.join(f'<si><t>{escape(s)}</t></si>' for s in strings) + '</sst>')
parts = {
    '[Content_Types].xml': '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>',
    '_rels/.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    'xl/workbook.xml': '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Contacts" sheetId="1" r:id="rId1"/></sheets></workbook>',
    'xl/_rels/workbook.xml.rels': '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>',
    'xl/styles.xml': '<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/></cellXfs></styleSheet>',
    'xl/worksheets/sheet1.xml': ''.join(sheet),
    'xl/sharedStrings.xml': shared,
}
with zipfile.ZipFile(os.path.join(folder, 'contacts.xlsx'), 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in parts.items():
        z.writestr(name, data)

# .ods
def ocell(kind, v):
    if kind == 's':
        return f'<table:table-cell office:value-type="string"><text:p>{escape(v)}</text:p></table:table-cell>'
    if kind == 'd':
        return (f'<table:table-cell office:value-type="date" office:date-value="{v.isoformat()}">'
                f'<text:p>{v.isoformat()}</text:p></table:table-cell>')
    return f'<table:table-cell office:value-type="float" office:value="{v}"><text:p>{v}</text:p></table:table-cell>'
body = ['<table:table-row>' + ''.join(ocell('s', h) for h in header) + '</table:table-row>']
for r in records:
    cells = [ocell('s', r[0]), ocell('s', r[1]), ocell('s', r[2]), ocell('s', r[3]), ocell('n', r[4]),
             ocell('d', r[5]), ocell('s', r[6]) if r[6] else '<table:table-cell/>']
    body.append('<table:table-row>' + ''.join(cells) + '</table:table-row>')
body.append('<table:table-row table:number-rows-repeated="1000000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>')
content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
           'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
           'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
           'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3">'
           '<office:body><office:spreadsheet><table:table table:name="Contacts">'
           + ''.join(body) + '</table:table></office:spreadsheet></office:body></office:document-content>')
with zipfile.ZipFile(os.path.join(folder, 'contacts.ods'), 'w') as z:
    z.writestr('mimetype', 'application/vnd.oasis.opendocument.spreadsheet', compress_type=zipfile.ZIP_STORED)
    z.writestr('content.xml', content, compress_type=zipfile.ZIP_DEFLATED)

# .xls (xlwt)
import xlwt
book = xlwt.Workbook(encoding='utf-8')
ws = book.add_sheet('Contacts')
date_style = xlwt.easyxf(num_format_str='YYYY-MM-DD')
for c, h in enumerate(header):
    ws.write(0, c, h)
for i, r in enumerate(records[:65535]):
    for c in range(4):
        ws.write(i + 1, c, r[c])
    ws.write(i + 1, 4, r[4])
    ws.write(i + 1, 5, r[5], date_style)
    if r[6]:
        ws.write(i + 1, 6, r[6])
book.save(os.path.join(folder, 'contacts.xls'))

#!/usr/bin/python3
"""Writes contacts.ods, an OpenDocument spreadsheet laid out as LibreOffice Calc saves one, for the
record-source tests: run it with /usr/bin/python3 from this folder. The file is kept in the
repository; the script says exactly what is in it.

Sheet "Contacts": a header row whose "City" stands twice and whose fifth cell is blank; then
records with a merged cell (covered cells), a repeated cell and a repeated row, a formula with its
saved result, a date, a date with a time, a time, a percentage, a currency amount, a Boolean, an
error result, text with runs of spaces, two paragraphs and a comment, and the trailing empty
rows and columns Calc writes. Sheet "Leer" is empty. Sheet "Jahr 2024" sits in header rows and a
row group.

With a third path it also writes the fuzzer's seed of repeats: a sheet whose repeated rows and
cells come to the ten million cells a sheet may hold, in a few hundred bytes.
"""
import sys
import zipfile

OFFICE = 'urn:oasis:names:tc:opendocument:xmlns:office:1.0'

def cell(value_type=None, text='', attrs='', repeat=1, formula=None, error=False):
    a = ''
    if value_type:
        a += f' office:value-type="{value_type}" calcext:value-type="{"error" if error else value_type}"'
    if formula:
        a += f' table:formula="{formula}"'
    if repeat > 1:
        a += f' table:number-columns-repeated="{repeat}"'
    a += attrs
    body = ''.join(f'<text:p>{p}</text:p>' for p in ([text] if isinstance(text, str) else text) if p is not None)
    if value_type is None and not body:
        return f'<table:table-cell{a}/>'
    return f'<table:table-cell{a}>{body}</table:table-cell>'

def row(cells, repeat=1):
    r = f' table:number-rows-repeated="{repeat}"' if repeat > 1 else ''
    return f'<table:table-row{r}>' + ''.join(cells) + '</table:table-row>'

s = lambda t: cell('string', t)

contacts = [
    row([s('Email'), s('Name'), s('City'), s('City'), cell(), s('Joined'), s('Amount')]),
    row([s('ann@example.org'), s('Ann Lee'), s('Köln'), s('Bonn'), s('x'),
         cell('date', '03.02.2024', ' office:date-value="2024-02-03"'),
         cell('float', '12.5', ' office:value="12.5"')]),
    # A cell merged over two columns: the covered cell is empty.
    row([s('bob@example.org'),
         cell('string', 'Bob  Brown', ' table:number-columns-spanned="2" table:number-rows-spanned="1"').replace(
             'Bob  Brown', 'Bob<text:s/> Brown'),
         '<table:covered-table-cell/>', s('Bonn'), cell(),
         cell('date', '03.02.2024 14:30', ' office:date-value="2024-02-03T14:30:00"'),
         cell('currency', '1.234,56 €', ' office:value="1234.56" office:currency="EUR"')]),
    # A formula with its saved result; an error result; a time; a comment on a cell.
    row([s('cy@example.org'),
         cell('string', 'CY', ' office:string-value="CY"', formula='of:=UPPER(&quot;cy&quot;)'),
         cell('string', '#DIV/0!', ' office:string-value=""', formula='of:=1/0', error=True),
         cell('time', '06:34:00', ' office:time-value="PT06H34M00S"'),
         cell(repeat=1),
         '<table:table-cell office:value-type="percentage" calcext:value-type="percentage" office:value="0.25">'
         '<office:annotation><dc:creator>Editor</dc:creator><text:p>checked</text:p></office:annotation>'
         '<text:p>25%</text:p></table:table-cell>',
         cell('boolean', 'TRUE', ' office:boolean-value="true"')]),
    # The same record twice (a repeated row) with a repeated cell.
    row([s('dup@example.org'), cell('float', '7', ' office:value="7"', repeat=2), cell(repeat=2),
         cell('string', ['line one', 'line two'])], repeat=2),
    # What Calc writes after the last record.
    row([cell(repeat=1024)], repeat=1048569),
]

jahr = [
    '<table:table-header-rows>' + row([s('Monat'), s('Umsatz')]) + '</table:table-header-rows>',
    '<table:table-row-group>' + row([s('Januar'), cell('float', '100', ' office:value="100"')])
    + row([s('Februar'), cell('float', '0.1', ' office:value="0.1"')]) + '</table:table-row-group>',
    row([cell(repeat=2)], repeat=65000),
]

def table(name, rows, columns=7):
    return (f'<table:table table:name="{name}">'
            f'<table:table-column table:number-columns-repeated="{columns}"/>' + ''.join(rows) + '</table:table>')

def document(tables):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            f'<office:document-content xmlns:office="{OFFICE}" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" '
            'office:version="1.3"><office:body><office:spreadsheet>'
            + tables + '<table:named-expressions/></office:spreadsheet></office:body></office:document-content>')

content = document(table('Contacts', contacts) + table('Leer', [row([cell()])], 1) + table('Jahr 2024', jahr, 2))

# A header of five cells and 1,999,999 records of five (two of them one repeated cell): 10^7 cells.
repeats = [
    row([s('Email'), s('Name'), s('City'), s('Joined'), s('Amount')]),
    row([s('x@example.org'), cell('string', 'Ann', repeat=2), cell('float', '1', ' office:value="1"', repeat=2)],
        repeat=1999999),
    row([cell(repeat=1024)], repeat=65536),
]

manifest = ('<?xml version="1.0" encoding="UTF-8"?>'
            '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
            'manifest:version="1.3">'
            '<manifest:file-entry manifest:full-path="/" manifest:version="1.3" '
            'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
            '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
            '</manifest:manifest>')

def write(path, method, content=content):
    with zipfile.ZipFile(path, 'w') as z:
        # The mimetype comes first and is stored, as the format asks.
        z.writestr(zipfile.ZipInfo('mimetype', date_time=(2024, 2, 3, 0, 0, 0)),
                   'application/vnd.oasis.opendocument.spreadsheet', compress_type=zipfile.ZIP_STORED)
        for name, data in (('content.xml', content), ('META-INF/manifest.xml', manifest)):
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 2, 3, 0, 0, 0)), data, compress_type=method)

write(sys.argv[1] if len(sys.argv) > 1 else 'contacts.ods', zipfile.ZIP_DEFLATED)
if len(sys.argv) > 2:
    write(sys.argv[2], zipfile.ZIP_STORED)  # the fuzzer's seed: XML a mutation changes directly
if len(sys.argv) > 3:
    write(sys.argv[3], zipfile.ZIP_STORED, document(table('Repeats', repeats, 5)))

#!/usr/bin/python3
"""Writes stray_quotes.csv as programs that never quote write their exports (each field as it
stands, joined by commas): coordinates in degrees, minutes and seconds and heights in feet and inches,
whose seconds and inches marks are quotes inside unquoted fields, and one field that does open
with a quote and is closed properly. Run with /usr/bin/python3 from this folder."""
rows = [
    ['Email', 'Place', 'Latitude', 'Longitude', 'Height'],
    ['ann@example.org', 'San Jose', '37°20\'10.1"N', '121°53\'26.0"W', '5\'7"'],
    ['bob@example.org', 'Oakland', '37°48\'16.2"N', '122°16\'15.9"W', '6\'1"'],
    ['cy@example.org', '"Quoted, properly"', '37°36\'37.8"N', '122°22\'30.5"W', '5\'11"'],
]
with open('stray_quotes.csv', 'w', newline='', encoding='utf-8') as f:
    for r in rows:
        f.write(','.join(r) + '\r\n')

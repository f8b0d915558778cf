// Table files for mapping: our CSV reader, spreadsheets through exceljs (first sheet only, cells
// as text, a formula's stored result and never a computed one), and the ZIP directory checked
// before anything is inflated.

import ExcelJS from 'exceljs';
import { zipSync } from 'fflate';
import { describe, expect, test } from 'vitest';
import {
  checkZipDirectory,
  MAX_TABLE_FILE_BYTES,
  parseCsv,
  readTableFile,
  TABLE_PARSE_ERROR,
} from '../src/panels/structure/table_files';

const file = (name: string, bytes: Uint8Array, size = bytes.byteLength) => ({
  name,
  size,
  arrayBuffer: async () =>
    bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer,
});
const text = (s: string) => new TextEncoder().encode(s);

describe('CSV', () => {
  test.each<[string, string, string[][]]>([
    [
      'quoted fields with doubled quotes and line breaks',
      'a,"b ""x"", y"\r\n"1\n2",3\n',
      [
        ['a', 'b "x", y'],
        ['1\n2', '3'],
      ],
    ],
    [
      'semicolons when the first line has more of them',
      'Tag;Fire;Rating\nW1;EI 30,5;2',
      [
        ['Tag', 'Fire', 'Rating'],
        ['W1', 'EI 30,5', '2'],
      ],
    ],
    [
      'tabs',
      'a\tb\n1\t2',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    [
      'a last line without a line end',
      'a,b\n1,',
      [
        ['a', 'b'],
        ['1', ''],
      ],
    ],
  ])('%s', (_label, csv, rows) => {
    expect(parseCsv(csv)).toEqual(rows);
  });

  test('a file: byte-order mark dropped, headers trimmed, blank rows skipped, cells kept as text', async () => {
    const t = await readTableFile(file('w.csv', text('\uFEFF Tag , Fire \n\n,\nW-1, 007 \n')));
    expect(t).toEqual({ fileName: 'w.csv', headers: ['Tag', 'Fire'], rows: [['W-1', ' 007 ']] });
  });

  test.each([
    ['an unterminated quote', 'a,"b\n1,2'],
    ['no rows at all', '\n\n'],
  ])('%s cannot be read', async (_label, csv) => {
    await expect(readTableFile(file('w.csv', text(csv)))).rejects.toThrow(TABLE_PARSE_ERROR);
  });
});

async function workbook(): Promise<Uint8Array> {
  const book = new ExcelJS.Workbook();
  const first = book.addWorksheet('Walls');
  first.addRow(['Tag', 'Area', 'Sum', 'Note']);
  first.addRow([
    'W-1',
    12.5,
    { formula: 'B2*2', result: 25 },
    { richText: [{ text: 'fire ' }, { text: 'wall' }] },
  ]);
  first.addRow([]);
  // A formula the file stores without a result is not evaluated.
  first.addRow(['W-2', 3, { formula: 'B4*1000' }, '=1+1']);
  book.addWorksheet('Other').addRow(['Nope']);
  return new Uint8Array(await book.xlsx.writeBuffer());
}

describe('spreadsheets', () => {
  test('the first sheet only, cells as text, formulas never evaluated', async () => {
    const t = await readTableFile(file('w.xlsx', await workbook()));
    expect(t.headers).toEqual(['Tag', 'Area', 'Sum', 'Note']);
    expect(t.rows).toEqual([
      ['W-1', '12.5', '25', 'fire wall'],
      ['W-2', '3', '', '=1+1'],
    ]);
  });

  test('a file over 64 MiB on disk is refused before it is read', async () => {
    let read = false;
    const big = { ...file('w.xlsx', new Uint8Array(4)), size: MAX_TABLE_FILE_BYTES + 1 };
    big.arrayBuffer = async () => {
      read = true;
      return new ArrayBuffer(4);
    };
    await expect(readTableFile(big)).rejects.toThrow(TABLE_PARSE_ERROR);
    expect(read).toBe(false);
  });

  test('an archive whose directory promises over 512 MiB inflated is refused', async () => {
    const zip = zipSync({ 'a.xml': text('<a/>'), 'b.xml': text('<b/>') });
    expect(checkZipDirectory(zip)).toEqual({ entries: 2, inflated: 8 });
    // Rewrite the second entry's inflated size in the central directory to 600 MiB.
    const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
    const entries: number[] = [];
    for (let i = 0; i + 4 <= zip.length; i++)
      if (view.getUint32(i, true) === 0x02014b50) entries.push(i);
    view.setUint32(entries[1]! + 24, 600 * 1024 * 1024, true);
    expect(() => checkZipDirectory(zip)).toThrow(TABLE_PARSE_ERROR);
    await expect(readTableFile(file('w.xlsx', zip))).rejects.toThrow(TABLE_PARSE_ERROR);
  });

  test('a truncated spreadsheet is no table', async () => {
    const bytes = await workbook();
    await expect(readTableFile(file('w.xlsx', bytes.slice(0, bytes.length - 30)))).rejects.toThrow(
      TABLE_PARSE_ERROR,
    );
  });
});

import { describe, expect, it } from 'vitest';
import { csvDocument, csvTextCell, guardFormulaText } from '../src/data/spreadsheet_cells';

describe('spreadsheet cells', () => {
  it.each([
    ['=HYPERLINK(1)', "'=HYPERLINK(1)"],
    ['+1', "'+1"],
    ['-3.5', "'-3.5"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tx', "'\tx"],
    ['\rx', "'\rx"],
    ['Wall = W2', 'Wall = W2'],
    ['', ''],
  ])('guards %j as %j', (text, want) => expect(guardFormulaText(text)).toBe(want));

  it('quotes after guarding, doubling quotes', () => {
    expect(csvTextCell('=a,"b"')).toBe(`"'=a,""b"""`);
    expect(csvTextCell('line\nbreak')).toBe('"line\nbreak"');
  });

  it('starts the document with a byte-order mark and ends every line with CRLF', () => {
    expect(csvDocument(['a,b', '1,2'])).toBe('\uFEFFa,b\r\n1,2\r\n');
  });
});

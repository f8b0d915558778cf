// Table files for "Map from table": CSV by our own reader, spreadsheets by exceljs (first sheet,
// cells as text, formulas never evaluated: a formula cell gives the result the file stored). A
// spreadsheet's ZIP directory is read before anything is inflated, so a file that would unpack
// to more than the page can hold is refused instead of hanging it.

export interface TableData {
  fileName: string;
  headers: string[];
  rows: string[][];
}

export const TABLE_PARSE_ERROR = 'Could not read that table file.';
export const MAX_TABLE_FILE_BYTES = 64 * 1024 * 1024;
export const MAX_INFLATED_BYTES = 512 * 1024 * 1024;

export class TableFileError extends Error {
  constructor(readonly reason: string) {
    super(TABLE_PARSE_ERROR);
  }
}

/** First row → trimmed headers, the rest → rows; blank rows are skipped. */
export function tableOf(fileName: string, grid: readonly string[][]): TableData {
  const rows = grid.filter((r) => r.some((c) => c.trim() !== ''));
  const [head, ...body] = rows;
  if (!head) throw new TableFileError('no rows');
  return { fileName, headers: head.map((h) => h.trim()), rows: body.map((r) => [...r]) };
}

// The separator is the one of comma, semicolon and tab found most often on the first line.
function separatorOf(text: string): string {
  const line = text.slice(0, text.search(/\r?\n|$/));
  const unquoted = line.replace(/"[^"]*"/g, '');
  let best = ',';
  let most = -1;
  for (const c of [',', ';', '\t']) {
    const n = unquoted.split(c).length - 1;
    if (n > most) {
      best = c;
      most = n;
    }
  }
  return best;
}

/** CSV text as rows of cells: quoted fields with doubled quotes, CRLF or LF line ends. */
export function parseCsv(text: string): string[][] {
  if (text.startsWith('\uFEFF')) text = text.slice(1);
  const sep = separatorOf(text);
  const rows: string[][] = [];
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          cell += '"';
          i++;
        } else quoted = false;
      } else cell += ch;
    } else if (ch === '"' && cell === '') quoted = true;
    else if (ch === sep) {
      row.push(cell);
      cell = '';
    } else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && text[i + 1] === '\n') i++;
      row.push(cell);
      rows.push(row);
      row = [];
      cell = '';
    } else cell += ch;
  }
  if (quoted) throw new TableFileError('unterminated quote');
  if (cell !== '' || row.length > 0) {
    row.push(cell);
    rows.push(row);
  }
  return rows;
}

/**
 * Checks a ZIP archive's central directory: the total inflated size of its entries must stay
 * within `MAX_INFLATED_BYTES`. Throws on a file that is no readable ZIP.
 */
export function checkZipDirectory(bytes: Uint8Array): { entries: number; inflated: number } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const floor = Math.max(0, bytes.length - 22 - 0xffff);
  let end = -1;
  for (let i = bytes.length - 22; i >= floor; i--)
    if (view.getUint32(i, true) === 0x06054b50) {
      end = i;
      break;
    }
  if (end < 0) throw new TableFileError('no ZIP directory');
  const entries = view.getUint16(end + 10, true);
  const size = view.getUint32(end + 12, true);
  const offset = view.getUint32(end + 16, true);
  // ZIP64 archives (markers in the classic record) are far beyond what a table needs.
  if (entries === 0xffff || size === 0xffffffff || offset === 0xffffffff)
    throw new TableFileError('ZIP64 archive');
  if (offset + size > end) throw new TableFileError('directory out of range');
  let at = offset;
  let inflated = 0;
  for (let k = 0; k < entries; k++) {
    if (at + 46 > end || view.getUint32(at, true) !== 0x02014b50)
      throw new TableFileError('bad directory entry');
    const raw = view.getUint32(at + 24, true);
    if (raw === 0xffffffff) throw new TableFileError('ZIP64 entry');
    inflated += raw;
    if (inflated > MAX_INFLATED_BYTES) throw new TableFileError('inflates too large');
    at +=
      46 +
      view.getUint16(at + 28, true) +
      view.getUint16(at + 30, true) +
      view.getUint16(at + 32, true);
  }
  return { entries, inflated };
}

type CellValue = unknown;

/** A spreadsheet cell's value as text: rich text joined, a formula's stored result, dates ISO. */
export function cellText(v: CellValue): string {
  if (v === null || v === undefined) return '';
  if (v instanceof Date) return Number.isNaN(v.getTime()) ? '' : v.toISOString();
  if (typeof v !== 'object') return String(v);
  const o = v as Record<string, unknown>;
  if (Array.isArray(o['richText']))
    return (o['richText'] as { text?: unknown }[]).map((r) => String(r.text ?? '')).join('');
  if ('formula' in o || 'sharedFormula' in o) return cellText(o['result']);
  if ('text' in o) return cellText(o['text']);
  if ('error' in o) return String(o['error']);
  return '';
}

const ZIP_MAGIC = [0x50, 0x4b, 0x03, 0x04];

async function readSpreadsheet(bytes: Uint8Array): Promise<string[][]> {
  checkZipDirectory(bytes);
  const ExcelJS = (await import('exceljs')).default;
  const book = new ExcelJS.Workbook();
  await book.xlsx.load(
    bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer,
  );
  const sheet = book.worksheets[0];
  if (!sheet) throw new TableFileError('no sheet');
  const grid: string[][] = [];
  sheet.eachRow({ includeEmpty: true }, (row, n) => {
    const cells: string[] = [];
    for (let c = 1; c <= row.cellCount; c++) cells.push(cellText(row.getCell(c).value));
    grid[n - 1] = cells;
  });
  return Array.from(grid, (r) => r ?? []);
}

/** Reads a table file; any failure is a `TableFileError` with the user's text. */
export async function readTableFile(file: {
  name: string;
  size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}): Promise<TableData> {
  if (file.size > MAX_TABLE_FILE_BYTES) throw new TableFileError('file too large');
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const zip = ZIP_MAGIC.every((b, i) => bytes[i] === b);
    const grid = zip
      ? await readSpreadsheet(bytes)
      : parseCsv(new TextDecoder('utf-8').decode(bytes));
    return tableOf(file.name, grid);
  } catch (err) {
    if (err instanceof TableFileError) throw err;
    throw new TableFileError(err instanceof Error ? err.message : String(err));
  }
}

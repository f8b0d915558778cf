// The table's files: the export matrix as CSV or an Excel workbook, the chart as SVG or PNG.
// Text cells pass the spreadsheet formula guard; numbers are written as numbers.

import { csvDocument, csvTextCell, guardFormulaText } from '../../data/spreadsheet_cells';
import type { Cell } from './engine';

export const CSV_NAME = 'table.csv';
export const CSV_TYPE = 'text/csv;charset=utf-8';
export const XLSX_NAME = 'table.xlsx';
export const XLSX_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';

function csvCell(v: Cell): string {
  if (v === null) return '';
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : '';
  return csvTextCell(v);
}

export function matrixCsv(matrix: readonly (readonly Cell[])[]): string {
  return csvDocument(matrix.map((row) => row.map(csvCell).join(',')));
}

/** The matrix as one worksheet of an XLSX workbook. */
export async function matrixXlsx(matrix: readonly (readonly Cell[])[]): Promise<Uint8Array> {
  const mod = (await import('exceljs')) as unknown as {
    default?: typeof import('exceljs');
  } & typeof import('exceljs');
  const ExcelJS = mod.default ?? mod;
  const book = new ExcelJS.Workbook();
  const sheet = book.addWorksheet('Table');
  for (const row of matrix)
    sheet.addRow(
      row.map((v) =>
        v === null || v === ''
          ? null
          : typeof v === 'number'
            ? Number.isFinite(v)
              ? v
              : null
            : guardFormulaText(v),
      ),
    );
  const buffer = await book.xlsx.writeBuffer();
  return new Uint8Array(buffer as ArrayBuffer);
}

export const CHART_STYLE =
  'text{fill:#3a3f48;font-family:Inter,system-ui,sans-serif;font-size:11px}' +
  'svg svg{overflow:visible}' +
  '.tbl-axis line,.tbl-axis path,.tbl-rule{stroke:#d4d6db}';

const SVG_NS = 'http://www.w3.org/2000/svg';

/** The chart as a file: its measured size as width, height and view box, white, styled. */
export function chartSvgText(svg: SVGSVGElement, width: number, height: number): string {
  const copy = svg.cloneNode(true) as SVGSVGElement;
  const w = String(Math.max(1, Math.round(width)));
  const h = String(Math.max(1, Math.round(height)));
  copy.setAttribute('width', w);
  copy.setAttribute('height', h);
  copy.setAttribute('viewBox', `0 0 ${w} ${h}`);
  const doc = svg.ownerDocument;
  const style = doc.createElementNS(SVG_NS, 'style');
  style.textContent = CHART_STYLE;
  const background = doc.createElementNS(SVG_NS, 'rect');
  background.setAttribute('x', '0');
  background.setAttribute('y', '0');
  background.setAttribute('width', w);
  background.setAttribute('height', h);
  background.setAttribute('fill', '#ffffff');
  copy.insertBefore(background, copy.firstChild);
  copy.insertBefore(style, copy.firstChild);
  return new XMLSerializer().serializeToString(copy);
}

/** The size a PNG of an SVG is drawn at: twice the SVG's. */
export function pngSize(width: number, height: number): { width: number; height: number } {
  return { width: Math.max(1, Math.round(width)) * 2, height: Math.max(1, Math.round(height)) * 2 };
}

/** The SVG text drawn at twice its size and encoded as PNG. */
export async function svgToPng(
  svgText: string,
  width: number,
  height: number,
): Promise<Uint8Array> {
  const size = pngSize(width, height);
  const url = URL.createObjectURL(new Blob([svgText], { type: 'image/svg+xml' }));
  try {
    const image = new Image();
    await new Promise<void>((resolve, reject) => {
      image.onload = () => resolve();
      image.onerror = () => reject(new Error('SVG rasterisation failed'));
      image.src = url;
    });
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('No 2D context');
    ctx.drawImage(image, 0, 0, size.width, size.height);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob) throw new Error('PNG encoding failed');
    return new Uint8Array(await blob.arrayBuffer());
  } finally {
    URL.revokeObjectURL(url);
  }
}

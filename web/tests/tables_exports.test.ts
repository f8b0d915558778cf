// The tables' files, read back by independent readers: Python's csv module reads the CSV and
// openpyxl the workbook. Text that could start a formula is written guarded; numbers stay numbers.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import type { Cell } from '../src/panels/tables/engine';
import {
  CHART_STYLE,
  chartSvgText,
  matrixCsv,
  matrixXlsx,
  pngSize,
} from '../src/panels/tables/exports';

// Debian's interpreter carries the Debian openpyxl; another python3 on the path may not.
const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const havePython = spawnSync(PYTHON, ['-c', 'pass']).status === 0;
const haveOpenpyxl = spawnSync(PYTHON, ['-c', 'import openpyxl']).status === 0;

const MATRIX: Cell[][] = [
  ['Name', 'Volume', 'Tag'],
  ['=HYPERLINK(1)', -3.5, '+1'],
  ['a, "quoted"\nline', 0, '@sum'],
  ['-neg', null, '\tTab'],
  ['plain', 1e-7, ''],
];

const GUARDED: (string | number | null)[][] = [
  ['Name', 'Volume', 'Tag'],
  ["'=HYPERLINK(1)", -3.5, "'+1"],
  ['a, "quoted"\nline', 0, "'@sum"],
  ["'-neg", null, "'\tTab"],
  ['plain', 1e-7, null],
];

function python(script: string, file: string): unknown {
  const run = spawnSync(PYTHON, ['-c', script, file], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(run.stderr);
  return JSON.parse(run.stdout) as unknown;
}

describe('CSV', () => {
  test('starts with a byte-order mark and guards formula text only', () => {
    const text = matrixCsv(MATRIX);
    expect(text.charCodeAt(0)).toBe(0xfeff);
    const lines = text.slice(1).split('\r\n');
    expect(lines[1]).toBe("'=HYPERLINK(1),-3.5,'+1");
  });

  test.skipIf(!havePython)("Python's csv reads the same matrix", () => {
    const dir = mkdtempSync(join(tmpdir(), 'tables-csv-'));
    const file = join(dir, 'table.csv');
    writeFileSync(file, matrixCsv(MATRIX), 'utf8');
    const rows = python(
      [
        'import csv, json, sys',
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:",
        '    print(json.dumps(list(csv.reader(f))))',
      ].join('\n'),
      file,
    );
    const asText = GUARDED.map((r) => r.map((v) => (v === null ? '' : String(v))));
    expect(rows).toEqual(asText);
  });

  test.skipIf(!havePython)('5,000 rows make 5,001 records', () => {
    const dir = mkdtempSync(join(tmpdir(), 'tables-csv-'));
    const file = join(dir, 'big.csv');
    const big: Cell[][] = [['Name']];
    for (let i = 0; i < 5000; i++) big.push([`W${i}`]);
    writeFileSync(file, matrixCsv(big), 'utf8');
    const count = python(
      [
        'import csv, json, sys',
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:",
        '    print(json.dumps(sum(1 for _ in csv.reader(f))))',
      ].join('\n'),
      file,
    );
    expect(count).toBe(5001);
  });
});

describe('XLSX', () => {
  test.skipIf(!haveOpenpyxl)('openpyxl reads the same matrix, numbers as numbers', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'tables-xlsx-'));
    const file = join(dir, 'table.xlsx');
    writeFileSync(file, await matrixXlsx(MATRIX));
    const rows = python(
      [
        'import json, sys, openpyxl',
        'ws = openpyxl.load_workbook(sys.argv[1]).active',
        'print(json.dumps([[c.value for c in r] for r in ws.iter_rows()]))',
      ].join('\n'),
      file,
    );
    expect(rows).toEqual(GUARDED);
    expect(readFileSync(file).subarray(0, 2).toString()).toBe('PK');
  });
});

describe('chart files', () => {
  test('the SVG carries its size, a white background and the style', () => {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    const text = document.createElementNS('http://www.w3.org/2000/svg', 'text');
    text.textContent = 'IfcWall';
    svg.appendChild(text);
    const out = new DOMParser().parseFromString(chartSvgText(svg, 320.4, 200), 'image/svg+xml');
    const root = out.documentElement;
    expect([root.getAttribute('width'), root.getAttribute('height')]).toEqual(['320', '200']);
    expect(root.getAttribute('viewBox')).toBe('0 0 320 200');
    const rect = root.querySelector('rect')!;
    expect(rect.getAttribute('fill')).toBe('#ffffff');
    expect([rect.getAttribute('width'), rect.getAttribute('height')]).toEqual(['320', '200']);
    const style = root.querySelector('style')!.textContent!;
    expect(style).toBe(CHART_STYLE);
    expect(style).toContain('fill:#3a3f48');
    expect(style).toContain('font-family:Inter,system-ui,sans-serif');
    expect(style).toContain('font-size:11px');
    expect(style).toContain('#d4d6db');
    expect(root.querySelector('text')!.textContent).toBe('IfcWall');
    // The page's own chart is left as it was.
    expect(svg.querySelector('rect')).toBeNull();
  });

  test.each([
    [320, 200, 640, 400],
    [99.6, 0.2, 200, 2],
  ])('a %s × %s chart rasterises at %s × %s', (w, h, pw, ph) => {
    expect(pngSize(w, h)).toEqual({ width: pw, height: ph });
  });
});

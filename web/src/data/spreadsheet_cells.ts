// Text that reaches a spreadsheet cell from a model (names, tags, comments) must never be read
// back as a formula: "=HYPERLINK(…)" in an element name would otherwise run when the report is
// opened. Such text is written with a leading apostrophe, which spreadsheets show as plain text.
// Numbers are never passed through here, so -3.5 stays a number.

const FORMULA_START = /^[=+\-@\t\r]/;

/** The text as a spreadsheet should store it: a leading apostrophe when it could start a formula. */
export function guardFormulaText(text: string): string {
  return FORMULA_START.test(text) ? `'${text}` : text;
}

/** One CSV field of text: guarded, then quoted when it holds a quote, comma or line break. */
export function csvTextCell(text: string): string {
  const safe = guardFormulaText(text);
  return /[",\r\n]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

/** CSV lines as one document; the byte-order mark tells spreadsheets the file is UTF-8. */
export function csvDocument(lines: readonly string[]): string {
  return '\uFEFF' + lines.join('\r\n') + '\r\n';
}

// The popup document as the popup page reads it. Any web view may write a popup's key, so the
// document is untrusted: everything here is read defensively and every text stays a plain
// string for the page to show as text.

export interface PopupOption {
  value: unknown;
  label: string;
}

export interface InspectionRow {
  passed: boolean;
  id: string;
  rule: string;
  actual: string;
}

export interface PresetEntry {
  id: string;
  name: string;
}

export interface PopupStrings {
  namePlaceholder?: string;
  confirm?: string;
  cancel?: string;
  exportOne?: string;
  remove?: string;
  empty?: string;
}

export interface PopupDoc {
  kind: string;
  title: string | null;
  note: string | null;
  options: PopupOption[];
  /** The option count as written, before malformed entries were dropped; it sizes the popup. */
  optionCount: number;
  selected: unknown[];
  /** Null while the inspection is still being worked out. */
  inspection: InspectionRow[] | null;
  strings: PopupStrings;
  canSave: boolean;
  presets: PresetEntry[];
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** A value shown to the user: strings as they are, numbers and booleans written out. */
function text(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

function option(v: unknown): PopupOption | null {
  if (!isRecord(v)) return null;
  const label = text(v.label);
  return { value: v.value, label: label !== '' ? label : text(v.value) };
}

function inspectionRow(v: unknown): InspectionRow | null {
  if (!isRecord(v)) return null;
  return { passed: v.passed === true, id: text(v.id), rule: text(v.rule), actual: text(v.actual) };
}

function preset(v: unknown): PresetEntry | null {
  if (!isRecord(v) || typeof v.id !== 'string') return null;
  return { id: v.id, name: text(v.name) };
}

function list<T>(v: unknown, read: (item: unknown) => T | null): T[] {
  if (!Array.isArray(v)) return [];
  return v.map(read).filter((x): x is T => x !== null);
}

function strings(v: unknown): PopupStrings {
  if (!isRecord(v)) return {};
  const out: PopupStrings = {};
  for (const name of [
    'namePlaceholder',
    'confirm',
    'cancel',
    'exportOne',
    'remove',
    'empty',
  ] as const)
    if (typeof v[name] === 'string') out[name] = v[name];
  return out;
}

/** The document, or null when there is none (the popup is closed). */
export function readPopupDoc(raw: unknown): PopupDoc | null {
  if (raw === null || raw === undefined) return null;
  const d = isRecord(raw) ? raw : {};
  return {
    kind: typeof d.kind === 'string' ? d.kind : '',
    title: typeof d.title === 'string' ? d.title : null,
    note: typeof d.note === 'string' && d.note !== '' ? d.note : null,
    options: list(d.options, option),
    optionCount: Array.isArray(d.options) ? d.options.length : 0,
    selected: Array.isArray(d.selected) ? d.selected : [],
    inspection: Array.isArray(d.inspection) ? list(d.inspection, inspectionRow) : null,
    strings: strings(d.strings),
    canSave: d.canSave === true,
    presets: list(d.presets, preset),
  };
}

/** The height a popup of this kind asks for in an embedded surface, in CSS pixels. */
export function popupHeight(doc: Pick<PopupDoc, 'kind' | 'optionCount'>): number {
  switch (doc.kind) {
    case 'select':
      return Math.min(520, Math.max(120, Math.max(1, doc.optionCount) * 34 + 80));
    case 'sort':
      return 320;
    case 'multi':
      return 520;
    default:
      return 560;
  }
}

/** Whether a value is among the selected ones (compared as JSON, so objects match too). */
export function isSelected(doc: PopupDoc, value: unknown): boolean {
  const wanted = JSON.stringify(value ?? null);
  return doc.selected.some((s) => JSON.stringify(s ?? null) === wanted);
}

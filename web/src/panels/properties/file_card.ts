// The file card: what the panel shows when a model file itself is selected.

import type { ModelStore, StepHeader } from '../../data/model_store';
import type { IfcxLayer } from '../../data/sync/loaders';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { lengthUnitName } from './format';

export interface HeaderFields {
  application: string;
  preprocessor: string;
  author: string;
  organization: string;
  timeStamp: string;
  authorization: string;
  viewDefinition: string;
}

export interface ScanInfo {
  pointsLoaded: number;
  pointsInFile: number | null;
  stride: number;
  hasClassification: boolean;
  hasIntensity: boolean;
  /** Where the scan's points were moved to on load, in its length unit. */
  originOffset: [number, number, number];
}

export interface FileInfo {
  modelId: string;
  name: string;
  /** "IFC", "IFC5", "GLB", "Point cloud". */
  format: string;
  formatKind: PageModel['format'];
  schema: string;
  fileSizeBytes: number | null;
  lengthUnitScale: number;
  lengthUnitShort: string;
  lengthUnitLong: string;
  projectName: string;
  header: HeaderFields | null;
  tag: string;
  layers: IfcxLayer[] | null;
  scan: ScanInfo | null;
  sourcePath: string;
}

/** The view definition a FILE_DESCRIPTION names ("ViewDefinition [CoordinationView]"). */
export function viewDefinitionOf(description: readonly string[]): string {
  for (const line of description) {
    const m = /ViewDefinition\s*\[([^\]]*)\]/i.exec(line);
    if (m) return (m[1] ?? '').trim();
  }
  return '';
}

export function headerFields(header: StepHeader | null): HeaderFields | null {
  if (!header) return null;
  return {
    application: header.originatingSystem,
    preprocessor: header.preprocessorVersion,
    author: header.author.filter((s) => s !== '').join(', '),
    organization: header.organization.filter((s) => s !== '').join(', '),
    timeStamp: header.timeStamp,
    authorization: header.authorization,
    viewDefinition: viewDefinitionOf(header.description),
  };
}

function projectName(store: ModelStore | null): string {
  if (!store) return '';
  const id = store.spatialHierarchy?.project.expressId ?? store.getEntitiesByType('IFCPROJECT')[0];
  return id === undefined ? '' : store.entities.getName(id);
}

function offsetOf(v: unknown): [number, number, number] {
  if (!Array.isArray(v) || v.length !== 3) return [0, 0, 0];
  const n = v.map((x) => (typeof x === 'number' && Number.isFinite(x) ? x : 0));
  return [n[0]!, n[1]!, n[2]!];
}

function scanOf(model: PageModel): ScanInfo | null {
  if (model.format !== 'scan') return null;
  const info = (
    typeof model.scan?.info === 'object' && model.scan.info !== null ? model.scan.info : {}
  ) as Record<string, unknown>;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  return {
    pointsLoaded: model.scan?.pointCount ?? 0,
    pointsInFile: num(info.declaredCount),
    stride: Math.max(1, num(info.stride) ?? 1),
    hasClassification: info.hasClassification === true,
    hasIntensity: info.hasIntensity === true,
    originOffset: offsetOf(info.originOffset),
  };
}

const FORMAT_LABEL: Record<PageModel['format'], string> = {
  step: 'IFC',
  ifcx: 'IFC5',
  glb: 'GLB',
  scan: 'Point cloud',
};

export function buildFileInfo(model: PageModel): FileInfo {
  const store = modelStoreOf(model.store);
  const scale = store?.lengthUnitScale ?? model.store.lengthUnitScale;
  const unit = lengthUnitName(scale);
  return {
    modelId: model.id,
    name: model.name,
    format: FORMAT_LABEL[model.format],
    formatKind: model.format,
    schema: store?.schemaVersion ?? model.store.schema,
    fileSizeBytes: model.fileSizeBytes ?? (store && store.fileSize > 0 ? store.fileSize : null),
    lengthUnitScale: scale,
    lengthUnitShort: unit.short,
    lengthUnitLong: unit.long,
    projectName: projectName(store),
    header: headerFields(store?.sourceHeader ?? null),
    tag: model.modelTag,
    layers: model.format === 'ifcx' ? (model.nativeIfcxLayers ?? []) : null,
    scan: scanOf(model),
    sourcePath: model.sourcePath,
  };
}

/** A byte count for people: "512 B", "1.5 MB". */
export function formatBytes(bytes: number | null, locale?: string): string {
  if (bytes === null || !Number.isFinite(bytes) || bytes < 0) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = unit === 0 ? 0 : 1;
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: digits }).format(value)} ${units[unit]}`;
}

// Small clash records for the panel's review, baseline and report tests.
import type { ClashRecord, ClashSide, RunResult, Severity } from '../../src/panels/clash/types';

export function side(key: string, extra: Partial<ClashSide> = {}): ClashSide {
  return { key, ref: 1000, model: 'm1', tag: 'IfcWall', name: '', ...extra };
}

export function clash(
  id: string,
  extra: Partial<Omit<ClashRecord, 'a' | 'b'>> & {
    a?: Partial<ClashSide>;
    b?: Partial<ClashSide>;
  } = {},
): ClashRecord {
  const { a, b, ...rest } = extra;
  return {
    id,
    rule: 'r1',
    a: side(a?.key ?? `${id}-a`, a),
    b: side(b?.key ?? `${id}-b`, { tag: 'IfcPipeSegment', ...b }),
    status: 'hard',
    distance: -0.05,
    distanceKind: 'mesh',
    point: [0, 0, 0],
    bounds: { min: [0, 0, 0], max: [0.1, 0.1, 0.1] },
    severity: 'major',
    ...rest,
  };
}

export function result(clashes: ClashRecord[], rulesRun = ['r1']): RunResult {
  const bySeverity: Record<Severity, number> = { critical: 0, major: 0, minor: 0, info: 0 };
  for (const c of clashes) bySeverity[c.severity]++;
  return {
    clashes,
    summary: { total: clashes.length, byRule: {}, byTypePair: {}, bySeverity },
    rulesRun,
    settings: { tolerance: 0.002, excludeVoidsAndHosts: true },
  };
}

export { MemoryStorage } from '../memory_storage';

// Class selectors ("IfcPipe*|!IfcPipeFitting"), the built-in discipline sections and rule pairs,
// and the severity a class pair gets when its rule names none.

import type { Matrix, Section, Severity } from './types';
import { SEVERITIES } from './types';

interface Part {
  text: string;
  prefix: boolean;
}

function parse(selector: string): { include: Part[]; exclude: Part[] } {
  const include: Part[] = [];
  const exclude: Part[] = [];
  for (const raw of selector.split('|')) {
    let text = raw.trim().toLowerCase();
    if (!text) continue;
    const negated = text.startsWith('!');
    if (negated) text = text.slice(1).trim();
    const prefix = text.endsWith('*');
    if (prefix) text = text.slice(0, -1);
    (negated ? exclude : include).push({ text, prefix });
  }
  return { include, exclude };
}

const cache = new Map<string, ReturnType<typeof parse>>();

function hits(part: Part, cls: string): boolean {
  return part.prefix ? cls.startsWith(part.text) : cls === part.text;
}

/** True when the class name matches the selector; case does not matter. */
export function matchesSelector(cls: string, selector: string): boolean {
  const s = selector.trim();
  if (s === '' || s === '*') return true;
  let parsed = cache.get(s);
  if (!parsed) {
    parsed = parse(s);
    if (cache.size > 512) cache.clear();
    cache.set(s, parsed);
  }
  const c = cls.toLowerCase();
  if (parsed.exclude.some((p) => hits(p, c))) return false;
  // Only exclusions: everything else matches.
  if (parsed.include.length === 0) return true;
  return parsed.include.some((p) => hits(p, c));
}

export interface Discipline {
  code: string;
  label: string;
  selector: string;
}

export const DISCIPLINES: readonly Discipline[] = [
  {
    code: 'ARCH',
    label: 'Architectural',
    selector: 'IfcWall|IfcSlab|IfcRoof|IfcStair|IfcDoor|IfcWindow|IfcCurtainWall|IfcRailing',
  },
  {
    code: 'STR',
    label: 'Structural',
    selector: 'IfcBeam|IfcColumn|IfcSlab|IfcFooting|IfcPile|IfcWall',
  },
  {
    code: 'MEP',
    label: 'Mechanical / Plumbing',
    selector: 'IfcPipe*|IfcPump|IfcValve*|IfcTank|IfcFlowTerminal',
  },
  { code: 'HVAC', label: 'HVAC', selector: 'IfcDuct*|IfcAirTerminal*|IfcUnitaryEquipment|IfcFan' },
  {
    code: 'ELEC',
    label: 'Electrical',
    selector:
      'IfcCableSegment|IfcCableFitting|IfcCableCarrierSegment|IfcElectricDistributionBoard|IfcJunctionBox',
  },
  { code: 'FIRE', label: 'Fire Protection', selector: 'IfcFireSuppressionTerminal|IfcPipe*' },
  {
    code: 'GEO',
    label: 'Site / Geotechnical',
    selector: 'IfcSite|IfcGeographicElement|IfcEarthworksElement',
  },
];

export interface BuiltinRule {
  id: string;
  name: string;
  severity: Severity;
  a: string;
  b: string;
  description: string;
}

export const BUILTIN_RULES: readonly BuiltinRule[] = [
  {
    id: 'MEPxSTR',
    name: 'MEP vs Structure',
    severity: 'critical',
    a: 'IfcPipe*|IfcPump|IfcValve*|IfcTank',
    b: 'IfcBeam|IfcColumn|IfcSlab|IfcFooting',
    description: 'Pipes and plumbing equipment running through the load-bearing structure.',
  },
  {
    id: 'HVACxSTR',
    name: 'HVAC vs Structure',
    severity: 'critical',
    a: 'IfcDuct*|IfcAirTerminal*|IfcUnitaryEquipment',
    b: 'IfcBeam|IfcColumn|IfcSlab',
    description: 'Ducts and air handling equipment running through the load-bearing structure.',
  },
  {
    id: 'HVACxARCH',
    name: 'HVAC vs Architecture',
    severity: 'major',
    a: 'IfcDuct*|IfcAirTerminal*',
    b: 'IfcWall|IfcSlab|IfcRoof',
    description: 'Ducts through walls, slabs and roofs without a provision.',
  },
  {
    id: 'MEPxARCH',
    name: 'MEP vs Architecture',
    severity: 'major',
    a: 'IfcPipe*|IfcPump|IfcValve*',
    b: 'IfcWall|IfcSlab|IfcRoof',
    description: 'Pipes through walls, slabs and roofs without a provision.',
  },
  {
    id: 'HVACxMEP',
    name: 'HVAC vs MEP',
    severity: 'major',
    a: 'IfcDuct*',
    b: 'IfcPipe*',
    description: 'Ducts and pipes competing for the same space.',
  },
  {
    id: 'FIRExSTR',
    name: 'Fire Protection vs Structure',
    severity: 'critical',
    a: 'IfcFireSuppressionTerminal|IfcPipe*',
    b: 'IfcBeam|IfcColumn|IfcSlab',
    description: 'Sprinklers and fire mains running through the structure.',
  },
  {
    id: 'ELECxMEP',
    name: 'Electrical vs MEP',
    severity: 'minor',
    a: 'IfcCableSegment|IfcCableFitting|IfcCableCarrierSegment',
    b: 'IfcPipe*|IfcDuct*',
    description: 'Cable runs and trays crossing pipes and ducts.',
  },
];

const rank = (s: Severity): number => SEVERITIES.indexOf(s);

/** The most severe built-in severity whose pair matches the two classes either way round. */
export function defaultSeverity(a: string, b: string): Severity {
  let best: Severity = 'info';
  for (const r of BUILTIN_RULES) {
    const forward = matchesSelector(a, r.a) && matchesSelector(b, r.b);
    const backward = matchesSelector(b, r.a) && matchesSelector(a, r.b);
    if ((forward || backward) && rank(r.severity) < rank(best)) best = r.severity;
  }
  return best;
}

/** The built-in matrix: one section per discipline a built-in rule names, one pair per rule. */
export function defaultMatrix(): Matrix {
  const codes = new Set<string>();
  for (const r of BUILTIN_RULES) for (const code of r.id.split('x')) codes.add(code);
  const sections: Section[] = DISCIPLINES.filter((d) => codes.has(d.code)).map((d) => ({
    id: `sec-${d.code.toLowerCase()}`,
    name: d.label,
    source: 'types',
    selector: d.selector,
  }));
  const pairs = BUILTIN_RULES.map((r) => {
    const [a, b] = r.id.split('x') as [string, string];
    return { a: `sec-${a.toLowerCase()}`, b: `sec-${b.toLowerCase()}`, severity: r.severity };
  });
  return { sections, pairs };
}

// Runs an IDS document over one model: the elements each rule set applies to, every requirement
// on each of them, and each rule set's cardinality and status. The run gives the page a turn
// every so often and stops at the next turn once its signal is aborted.

import { yieldTurn } from '../parser/yielder';
import { checkFacet, type FacetResult } from './facets';
import { failureMessage, requirementLabel } from './messages';
import type { IdsModel } from './model';
import type { Facet, IdsDocument, Optionality, Specification } from './types';
import { listedValues } from './values';

export const DEFAULT_YIELD_MS = 40;

const MISSING_KINDS = new Set([
  'ATTRIBUTE_MISSING',
  'PROPERTY_MISSING',
  'PROPERTY_EMPTY',
  'PSET_MISSING',
  'CLASSIFICATION_MISSING',
  'MATERIAL_MISSING',
  'PARTOF_RELATION_MISSING',
  'PREDEFINED_TYPE_MISSING',
  'PARTOF_PREDEFINED_TYPE_MISSING',
]);
const ALWAYS_REQUIRED = new Set([
  'CLASSIFICATION_UNRESOLVED',
  'MATERIAL_UNRESOLVED',
  'PROPERTY_DATATYPE_UNKNOWN',
]);

export interface RequirementResult {
  requirementId: string;
  facetType: Facet['type'];
  optionality: Optionality;
  label: string;
  passed: boolean;
  message?: string;
  failureType?: string;
  actualValue?: string;
  expectedValue?: string;
}

export interface EntityResult {
  expressId: number;
  globalId: string;
  name: string;
  ifcClass: string;
  passed: boolean;
  requirementResults: RequirementResult[];
}

export type SpecStatus = 'pass' | 'fail' | 'not_applicable';

export interface SpecificationResult {
  specification: { id: string; name: string; description?: string };
  status: SpecStatus;
  applicableCount: number;
  passedCount: number;
  failedCount: number;
  passRate: number;
  cardinalityMessage: string;
  cardinalityPassed: boolean;
  entityResults: EntityResult[];
  error?: string;
}

export interface ValidationSummary {
  totalSpecifications: number;
  passedSpecifications: number;
  failedSpecifications: number;
  notApplicableSpecifications: number;
  totalEntitiesChecked: number;
  passedEntities: number;
  failedEntities: number;
}

export interface ValidationResult {
  summary: ValidationSummary;
  specificationResults: SpecificationResult[];
}

export interface ValidationProgress {
  phase: 'filtering' | 'validating' | 'complete';
  specificationIndex: number;
  specificationCount: number;
  percent: number;
}

export interface ValidateOptions {
  includePassingEntities?: boolean;
  maxEntities?: number;
  onProgress?: (p: ValidationProgress) => void;
  yieldEveryMs?: number;
  signal?: AbortSignal;
  preview?: { ids11?: boolean };
  /** Named in the preview refusal. */
  caller?: string;
}

export class ValidationAborted extends Error {
  constructor() {
    super('Validation cancelled');
    this.name = 'AbortError';
  }
}

/** The refusal for a document using preview features the caller did not opt in to; null when fine. */
export function previewRefusal(doc: IdsDocument, caller: string, ids11: boolean): string | null {
  const uses = doc.previewFeatures ?? [];
  if (ids11 || uses.length === 0) return null;
  const first = uses[0]!;
  const more = uses.length > 1 ? ` and ${uses.length - 1} more` : '';
  return (
    `${caller}: the document uses IDS 1.1 preview features (${first.feature} at ${first.path}${more}); ` +
    'pass preview: { ids11: true } to opt in. IDS 1.1 is not released.'
  );
}

class Turns {
  private last = performance.now();
  constructor(
    private readonly every: number,
    private readonly signal: AbortSignal | undefined,
  ) {}
  async maybe(): Promise<void> {
    if (performance.now() - this.last < this.every) return;
    await yieldTurn();
    this.last = performance.now();
    if (this.signal?.aborted) throw new ValidationAborted();
  }
}

export function passRate(applicable: number, passed: number, failedSpec: boolean): number {
  let rate: number;
  if (applicable === 0) rate = 100;
  else if (passed === 0) rate = 0;
  else if (passed === applicable) rate = 100;
  else rate = Math.min(99, Math.max(1, Math.floor((passed / applicable) * 100)));
  return failedSpec ? Math.min(rate, 99) : rate;
}

/** Pass or fail of one requirement's facet result under its optionality. */
export function judge(result: FacetResult, optionality: Optionality): boolean {
  const type = result.failure?.type;
  const effective = type && ALWAYS_REQUIRED.has(type) ? 'required' : optionality;
  if (effective === 'required') return result.passed;
  if (effective === 'optional')
    return result.passed || (type !== undefined && MISSING_KINDS.has(type));
  return !result.passed;
}

function classCandidates(spec: Specification, model: IdsModel): readonly number[] | null {
  for (const f of spec.applicability.facets) {
    if (f.type !== 'entity') continue;
    const names = listedValues(f.name);
    if (!names) continue;
    const out: number[] = [];
    let merged = names.length > 1;
    for (const n of names) {
      if (n !== n.toUpperCase()) continue;
      out.push(...model.idsOfClass(n));
      const typed = model.idsThroughType?.(n) ?? [];
      if (typed.length) {
        out.push(...typed);
        merged = true;
      }
    }
    return merged ? [...new Set(out)].sort((a, b) => a - b) : out;
  }
  return null;
}

/**
 * Which objects hold a property of a given name (type properties included), built on the first
 * specification that needs it by one walk over every object and kept for the rest of the run.
 * Only narrows: every applicability facet is still checked on what it lets through.
 */
class PropertyIndex {
  private holders: Map<string, Set<number>> | null = null;
  private covered: Set<number> | null = null;

  constructor(private readonly model: IdsModel) {}

  get built(): boolean {
    return this.holders !== null;
  }

  /** Whether the walk saw this id (a class list may name ids that are not objects). */
  covers(id: number): boolean {
    return this.covered?.has(id) === true;
  }

  async holdersOf(names: readonly string[], turns: Turns): Promise<ReadonlySet<number>> {
    if (!this.holders) {
      const index = new Map<string, Set<number>>();
      const objects = this.model.objectIds();
      for (const id of objects) {
        await turns.maybe();
        for (const set of this.model.propertySets(id))
          for (const p of set.properties) {
            let ids = index.get(p.name);
            if (!ids) index.set(p.name, (ids = new Set()));
            ids.add(id);
          }
      }
      this.holders = index;
      this.covered = new Set(objects);
    }
    if (names.length === 1) return this.holders.get(names[0]!) ?? new Set();
    const out = new Set<number>();
    for (const n of names) for (const id of this.holders.get(n) ?? []) out.add(id);
    return out;
  }
}

async function candidates(
  spec: Specification,
  model: IdsModel,
  index: PropertyIndex,
  turns: Turns,
): Promise<readonly number[]> {
  const byClass = classCandidates(spec, model);
  let list = byClass ?? model.objectIds();
  // A class list is usually short: checking it directly beats walking every object, unless an
  // earlier specification already paid for the index.
  if (byClass !== null && !index.built) return list;
  for (const f of spec.applicability.facets) {
    if (f.type !== 'property') continue;
    const names = listedValues(f.baseName);
    if (!names) continue;
    const holders = await index.holdersOf(names, turns);
    list = list.filter((id) => holders.has(id) || !index.covers(id));
  }
  return list;
}

async function validateSpecification(
  spec: Specification,
  model: IdsModel,
  options: ValidateOptions,
  turns: Turns,
  index: PropertyIndex,
): Promise<SpecificationResult> {
  const requirements = spec.requirements.map((r) => ({
    ...r,
    label: requirementLabel(r.facet, r.optionality),
  }));
  const maxZero = spec.maxOccurs === 0;
  if (maxZero && spec.applicability.facets.length) {
    const facet = spec.applicability.facets[0]!;
    requirements.push({
      id: 'req-max-occurs',
      facet,
      optionality: 'prohibited',
      label: requirementLabel(facet, 'prohibited'),
    });
  }
  const includePassing = options.includePassingEntities !== false;
  const entityResults: EntityResult[] = [];
  let applicable = 0;
  let passed = 0;
  const list = await candidates(spec, model, index, turns);
  for (const id of list) {
    await turns.maybe();
    if (!spec.applicability.facets.every((f) => checkFacet(f, model, id).passed)) continue;
    applicable++;
    const results: RequirementResult[] = [];
    let ok = !maxZero;
    for (const r of requirements) {
      const res = checkFacet(r.facet, model, id);
      const pass = judge(res, r.optionality);
      const out: RequirementResult = {
        requirementId: r.id,
        facetType: r.facet.type,
        optionality: r.optionality,
        label: r.label,
        passed: pass,
      };
      if (res.actualValue !== undefined) out.actualValue = res.actualValue;
      if (res.expectedValue !== undefined) out.expectedValue = res.expectedValue;
      if (!pass) {
        ok = false;
        if (r.optionality === 'prohibited')
          out.message = `Prohibited: found ${res.actualValue ?? ''}`;
        else out.message = failureMessage(res.failure, res.expectedValue, res.actualValue);
        if (res.failure) out.failureType = res.failure.type;
      }
      results.push(out);
    }
    if (ok) passed++;
    if (
      (ok && !includePassing) ||
      (options.maxEntities !== undefined && entityResults.length >= options.maxEntities)
    )
      continue;
    entityResults.push({
      expressId: id,
      globalId: model.globalId(id),
      name: model.name(id),
      ifcClass: model.classSpelling(id),
      passed: ok,
      requirementResults: results,
    });
  }
  const failed = applicable - passed;
  const min = spec.minOccurs ?? 0;
  const problems: string[] = [];
  if (applicable < min) problems.push(`Expected at least ${min}, found ${applicable}`);
  if (typeof spec.maxOccurs === 'number' && applicable > spec.maxOccurs)
    problems.push(`Expected at most ${spec.maxOccurs}, found ${applicable}`);
  const cardinalityPassed = problems.length === 0;
  let status: SpecStatus;
  const hasCardinality = spec.minOccurs !== undefined || spec.maxOccurs !== undefined;
  if (applicable === 0)
    status = !cardinalityPassed ? 'fail' : hasCardinality ? 'pass' : 'not_applicable';
  else status = failed > 0 || !cardinalityPassed ? 'fail' : 'pass';
  // Failing entities first.
  entityResults.sort((a, b) => Number(a.passed) - Number(b.passed));
  const specification: SpecificationResult['specification'] = { id: spec.id, name: spec.name };
  if (spec.description !== undefined) specification.description = spec.description;
  return {
    specification,
    status,
    applicableCount: applicable,
    passedCount: passed,
    failedCount: failed,
    passRate: passRate(applicable, passed, status === 'fail'),
    cardinalityMessage: cardinalityPassed ? 'Cardinality satisfied' : problems.join('; '),
    cardinalityPassed,
    entityResults,
  };
}

export async function validateIds(
  doc: IdsDocument,
  model: IdsModel,
  options: ValidateOptions = {},
): Promise<ValidationResult> {
  const refusal = previewRefusal(
    doc,
    options.caller ?? 'validateIds',
    options.preview?.ids11 === true,
  );
  if (refusal) throw new Error(refusal);
  const turns = new Turns(options.yieldEveryMs ?? DEFAULT_YIELD_MS, options.signal);
  if (options.signal?.aborted) throw new ValidationAborted();
  await model.prepare?.(() => turns.maybe());
  const results: SpecificationResult[] = [];
  const index = new PropertyIndex(model);
  const count = doc.specifications.length;
  for (let i = 0; i < count; i++) {
    const spec = doc.specifications[i]!;
    options.onProgress?.({
      phase: 'filtering',
      specificationIndex: i,
      specificationCount: count,
      percent: Math.round((i / Math.max(1, count)) * 100),
    });
    try {
      results.push(await validateSpecification(spec, model, options, turns, index));
    } catch (err) {
      if (err instanceof ValidationAborted) throw err;
      const specification: SpecificationResult['specification'] = { id: spec.id, name: spec.name };
      if (spec.description !== undefined) specification.description = spec.description;
      results.push({
        specification,
        status: 'fail',
        applicableCount: 0,
        passedCount: 0,
        failedCount: 0,
        passRate: 0,
        cardinalityMessage: '',
        cardinalityPassed: false,
        entityResults: [],
        error: `Specification could not be evaluated: ${err instanceof Error ? err.message : String(err)}`,
      });
    }
    options.onProgress?.({
      phase: 'validating',
      specificationIndex: i,
      specificationCount: count,
      percent: Math.round(((i + 1) / Math.max(1, count)) * 100),
    });
  }
  options.onProgress?.({
    phase: 'complete',
    specificationIndex: count,
    specificationCount: count,
    percent: 100,
  });
  const summary: ValidationSummary = {
    totalSpecifications: results.length,
    passedSpecifications: results.filter((r) => r.status === 'pass').length,
    failedSpecifications: results.filter((r) => r.status === 'fail').length,
    notApplicableSpecifications: results.filter((r) => r.status === 'not_applicable').length,
    totalEntitiesChecked: results.reduce((n, r) => n + r.applicableCount, 0),
    passedEntities: results.reduce((n, r) => n + r.passedCount, 0),
    failedEntities: results.reduce((n, r) => n + r.failedCount, 0),
  };
  return { summary, specificationResults: results };
}

// One run's results over the loaded models, merged per specification, and what is made of them:
// the summary, the verdict document other pages read, and the JSON export.

import type { EntityResult, SpecStatus, ValidationResult } from './validate';

export interface ReportFailure {
  facetType: string;
  label: string;
  message: string;
  expected?: string;
  actual?: string;
}

export interface ReportEntity {
  modelId: string;
  expressId: number;
  /** Model offset + express id. */
  globalId: number;
  /** The IFC GlobalId. */
  guid: string;
  name: string;
  ifcClass: string;
  passed: boolean;
  failures: string[];
  /** The failed requirements in full, and how many were checked. */
  failed: ReportFailure[];
  checked: number;
}

export interface ReportSpec {
  id: string;
  name: string;
  description?: string;
  status: SpecStatus;
  total: number;
  passed: number;
  failed: number;
  cardinalityMessage: string;
  entities: ReportEntity[];
}

export interface ReportSummary {
  totalSpecs: number;
  passedSpecs: number;
  totalEntities: number;
  passedEntities: number;
  failedEntities: number;
  passRate: number;
}

export interface IdsReport {
  specs: ReportSpec[];
  summary: ReportSummary;
}

export interface ModelRun {
  model: { id: string; offset: number };
  result: ValidationResult;
}

function entityOf(modelId: string, offset: number, e: EntityResult): ReportEntity {
  const failed = e.requirementResults.filter((r) => !r.passed);
  return {
    modelId,
    expressId: e.expressId,
    globalId: offset + e.expressId,
    guid: e.globalId,
    name: e.name,
    ifcClass: e.ifcClass,
    passed: e.passed,
    failures: failed.map((r) => r.message ?? r.label),
    failed: failed.map((r) => {
      const f: ReportFailure = {
        facetType: r.facetType,
        label: r.label,
        message: r.message ?? r.label,
      };
      if (r.expectedValue !== undefined) f.expected = r.expectedValue;
      if (r.actualValue !== undefined) f.actual = r.actualValue;
      return f;
    }),
    checked: e.requirementResults.length,
  };
}

function mergedStatus(a: SpecStatus, b: SpecStatus): SpecStatus {
  if (a === 'fail' || b === 'fail') return 'fail';
  if (a === 'pass' || b === 'pass') return 'pass';
  return 'not_applicable';
}

export function summarise(specs: readonly ReportSpec[]): ReportSummary {
  const totalEntities = specs.reduce((n, s) => n + s.total, 0);
  const passedEntities = specs.reduce((n, s) => n + s.passed, 0);
  return {
    totalSpecs: specs.length,
    passedSpecs: specs.filter((s) => s.status !== 'fail').length,
    totalEntities,
    passedEntities,
    failedEntities: totalEntities - passedEntities,
    passRate: totalEntities === 0 ? 100 : Math.round((passedEntities / totalEntities) * 100),
  };
}

/** Merges the runs over each model per specification id. */
export function mergeRuns(runs: readonly ModelRun[]): IdsReport {
  const byId = new Map<string, ReportSpec>();
  for (const { model, result } of runs)
    for (const r of result.specificationResults) {
      const entities = r.entityResults.map((e) => entityOf(model.id, model.offset, e));
      const known = byId.get(r.specification.id);
      if (!known) {
        const spec: ReportSpec = {
          id: r.specification.id,
          name: r.specification.name,
          status: r.status,
          total: r.applicableCount,
          passed: r.passedCount,
          failed: r.failedCount,
          cardinalityMessage: r.cardinalityMessage,
          entities,
        };
        if (r.specification.description !== undefined)
          spec.description = r.specification.description;
        byId.set(r.specification.id, spec);
        continue;
      }
      known.status = mergedStatus(known.status, r.status);
      known.total += r.applicableCount;
      known.passed += r.passedCount;
      known.failed += r.failedCount;
      known.entities.push(...entities);
      if (r.status === 'fail') known.cardinalityMessage = r.cardinalityMessage;
    }
  const specs = [...byId.values()].sort((a, b) => a.name.localeCompare(b.name));
  for (const s of specs) s.entities.sort((a, b) => Number(a.passed) - Number(b.passed));
  return { specs, summary: summarise(specs) };
}

export interface VerdictSpec {
  id: string;
  name: string;
  passed: number[];
  failed: number[];
}
export interface VerdictDocument {
  specs: VerdictSpec[];
}

export function verdictDocument(report: IdsReport): VerdictDocument {
  return {
    specs: report.specs.map((s) => {
      const failed = new Set<number>();
      const passed = new Set<number>();
      for (const e of s.entities) (e.passed ? passed : failed).add(e.globalId);
      for (const id of failed) passed.delete(id);
      return { id: s.id, name: s.name, passed: [...passed], failed: [...failed] };
    }),
  };
}

export type Verdict = 'passed' | 'failed' | 'notChecked';

/** An element's verdict in one specification, or over all of them (failed when any failed it). */
export function verdictOf(doc: VerdictDocument, globalId: number, specId?: string): Verdict {
  let seen = false;
  for (const s of doc.specs) {
    if (specId !== undefined && s.id !== specId) continue;
    if (s.failed.includes(globalId)) return 'failed';
    if (s.passed.includes(globalId)) seen = true;
  }
  return seen ? 'passed' : 'notChecked';
}

export interface ReportDocumentInfo {
  title: string;
  description?: string;
  author?: string;
  fileName?: string;
}

export interface ReportContext {
  document: ReportDocumentInfo;
  generatedAt: Date;
  includesUnsavedEdits: boolean;
  /** Names of the models, by id, for the HTML page. */
  modelNames?: Record<string, string>;
}

export function reportDate(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

export function reportFileName(kind: 'json' | 'html' | 'bcfzip', d: Date): string {
  return `ids-report-${reportDate(d)}.${kind}`;
}

export function reportJson(report: IdsReport, ctx: ReportContext): string {
  const d = ctx.document;
  return JSON.stringify(
    {
      document: {
        title: d.title,
        description: d.description,
        author: d.author,
        fileName: d.fileName,
      },
      generatedAt: ctx.generatedAt.toISOString(),
      includesUnsavedEdits: ctx.includesUnsavedEdits,
      summary: report.summary,
      specifications: report.specs.map((s) => ({
        id: s.id,
        name: s.name,
        description: s.description,
        status: s.status,
        applicable: s.total,
        passed: s.passed,
        failed: s.failed,
        entities: s.entities.map((e) => ({
          modelId: e.modelId,
          federationId: e.globalId,
          expressId: e.expressId,
          globalId: e.guid,
          ifcClass: e.ifcClass,
          name: e.name,
          passed: e.passed,
          failures: e.failures,
        })),
      })),
    },
    null,
    2,
  );
}

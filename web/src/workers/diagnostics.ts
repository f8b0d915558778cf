// Merging of the engine's geometry diagnostics records (schema version 5) from several calls and
// workers into one record per load. Counts add up; lists keyed by a name or an id merge by key;
// fields this merge does not know keep the first value seen.

type Record_ = Record<string, unknown>;

const WORST_HOSTS = 16;

const isRecord = (v: unknown): v is Record_ =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function addNumbers(a: unknown, b: unknown): Record_ {
  const out: Record_ = isRecord(a) ? { ...a } : {};
  if (!isRecord(b)) return out;
  for (const [key, value] of Object.entries(b)) {
    if (typeof value === 'number') out[key] = num(out[key]) + value;
    else if (!(key in out)) out[key] = value;
  }
  return out;
}

function mergeReasons(a: unknown, b: unknown): { reason: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const list of [a, b]) {
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      if (!isRecord(entry) || typeof entry.reason !== 'string') continue;
      counts.set(entry.reason, (counts.get(entry.reason) ?? 0) + num(entry.count));
    }
  }
  return [...counts]
    .map(([reason, count]) => ({ reason, count }))
    .sort((x, y) => y.count - x.count || (x.reason < y.reason ? -1 : x.reason > y.reason ? 1 : 0));
}

function mergeWorstHosts(a: unknown, b: unknown): Record_[] {
  const byId = new Map<number, Record_>();
  for (const list of [a, b]) {
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      if (!isRecord(entry)) continue;
      const id = num(entry.productId);
      const seen = byId.get(id);
      // One product meshes in one worker; keep the record with more failures if it comes twice.
      if (!seen || num(entry.csgFailures) > num(seen.csgFailures)) byId.set(id, entry);
    }
  }
  return [...byId.values()]
    .sort((x, y) => num(y.csgFailures) - num(x.csgFailures) || num(x.productId) - num(y.productId))
    .slice(0, WORST_HOSTS);
}

/** `a` and `b` merged into a new record; either may be absent. */
export function mergeDiagnostics(a: Record_ | undefined, b: Record_ | undefined): Record_ {
  if (!a) return b ? { ...b } : {};
  if (!b) return { ...a };
  const out: Record_ = { ...a };
  for (const [key, value] of Object.entries(b)) {
    const mine = out[key];
    if (key === 'schemaVersion') out[key] = mine ?? value;
    else if (key === 'failuresByReason') out[key] = mergeReasons(mine, value);
    else if (key === 'worstHosts') out[key] = mergeWorstHosts(mine, value);
    else if (key === 'poolIssues')
      out[key] = [...(Array.isArray(mine) ? mine : []), ...(Array.isArray(value) ? value : [])];
    else if (typeof value === 'number') out[key] = num(mine) + value;
    else if (isRecord(value)) out[key] = addNumbers(mine, value);
    else if (!(key in out)) out[key] = value;
  }
  return out;
}

/** The CSG failure totals of a merged record. */
export function csgFailures(d: Record_ | undefined): { failures: number; products: number } {
  return { failures: num(d?.totalCsgFailures), products: num(d?.productsWithFailures) };
}

// Fitting a georeference to surveyed control points: pasted rows of local x, y, z and their map
// eastings, northings and heights give scale, rotation and offsets by least squares (a
// Helmert-like fit with one scale for all three axes).

export interface ControlPoint {
  local: [number, number, number];
  target: [number, number, number];
}

export interface ParseIssue {
  line: number;
  text: string;
}

export interface ParsedPoints {
  points: ControlPoint[];
  issues: ParseIssue[];
  /** Set when nothing usable was pasted; the issues then say why per line. */
  error: string | null;
}

const VALUES = 6;

function splitter(text: string): (line: string) => string[] {
  if (text.includes('\t')) return (l) => l.split('\t').map((c) => c.trim());
  if (text.includes(';')) return (l) => l.split(';').map((c) => c.trim());
  if (text.includes(',')) return (l) => l.split(',').map((c) => c.trim());
  return (l) => l.split(/\s+/).filter((c) => c !== '');
}

const isNumber = (cell: string) => cell !== '' && Number.isFinite(Number(cell));

/**
 * Reads pasted control points. Local coordinates are in the model's length unit and are scaled
 * to metres; targets are map metres. A first row with any non-number is a header.
 */
export function parseControlPoints(text: string, lengthUnitScale: number): ParsedPoints {
  const lines = text
    .split(/\r?\n/)
    .map((l, i) => ({ text: l.trim(), line: i + 1 }))
    .filter((l) => l.text !== '');
  if (lines.length === 0) {
    return { points: [], issues: [], error: 'No rows found in the pasted text.' };
  }
  const split = splitter(text);
  const rows = lines.map((l) => ({ line: l.line, cells: split(l.text) }));
  if ((rows[0] as { cells: string[] }).cells.some((c) => !isNumber(c))) rows.shift();
  const points: ControlPoint[] = [];
  const issues: ParseIssue[] = [];
  const u = lengthUnitScale > 0 ? lengthUnitScale : 1;
  for (const { line, cells } of rows) {
    if (cells.length !== VALUES) {
      issues.push({ line, text: `expected ${VALUES} values, got ${cells.length}` });
      continue;
    }
    const bad = cells.find((c) => !isNumber(c));
    if (bad !== undefined) {
      issues.push({ line, text: `'${bad}' is not a number` });
      continue;
    }
    const v = cells.map(Number);
    points.push({
      local: [(v[0] as number) * u, (v[1] as number) * u, (v[2] as number) * u],
      target: [v[3] as number, v[4] as number, v[5] as number],
    });
  }
  const error =
    points.length === 0
      ? "None of the pasted rows could be parsed — check the column count and decimal separator (must be '.')."
      : null;
  return { points, issues, error };
}

export interface HelmertFit {
  scale: number;
  /** Radians, counter-clockwise from map east to the local x axis. */
  rotation: number;
  easting: number;
  northing: number;
  height: number;
  residuals: [number, number, number][];
  rmsXY: number;
  rmsZ: number;
}

export type FitResult = { ok: true; fit: HelmertFit } | { ok: false; error: string };

const COLLINEAR =
  'Points are coincident or all on a line — spread them across the site in two directions.';
const DIVERGED = 'Solver did not converge — check the points for typos or wildly off values.';

type Params = [number, number, number, number, number];

function transform(p: Params, l: readonly number[]): [number, number, number] {
  const [s, t, e, n, h] = p;
  const [x, y, z] = l as [number, number, number];
  const c = Math.cos(t);
  const si = Math.sin(t);
  return [s * (c * x - si * y) + e, s * (si * x + c * y) + n, s * z + h];
}

function residualVector(p: Params, points: readonly ControlPoint[]): number[] {
  const out: number[] = [];
  for (const pt of points) {
    const q = transform(p, pt.local);
    out.push(pt.target[0] - q[0], pt.target[1] - q[1], pt.target[2] - q[2]);
  }
  return out;
}

const sumSq = (r: readonly number[]) => r.reduce((a, v) => a + v * v, 0);

/** Solves the 5×5 system A x = b by Gaussian elimination with partial pivoting. */
function solve(a: number[][], b: number[]): number[] | null {
  const n = b.length;
  const m = a.map((row, i) => [...row, b[i] as number]);
  for (let col = 0; col < n; col++) {
    let pivot = col;
    for (let r = col + 1; r < n; r++) {
      if (
        Math.abs((m[r] as number[])[col] as number) >
        Math.abs((m[pivot] as number[])[col] as number)
      )
        pivot = r;
    }
    const pr = m[pivot] as number[];
    if (Math.abs(pr[col] as number) < 1e-300) return null;
    [m[col], m[pivot]] = [pr, m[col] as number[]];
    const row = m[col] as number[];
    for (let r = 0; r < n; r++) {
      if (r === col) continue;
      const other = m[r] as number[];
      const f = (other[col] as number) / (row[col] as number);
      for (let c = col; c <= n; c++) other[c] = (other[c] as number) - f * (row[c] as number);
    }
  }
  return m.map((row, i) => (row[n] as number) / (row[i] as number));
}

function onePoint(pt: ControlPoint, theta: number): Params {
  const [lx, ly, lz] = pt.local;
  const [tx, ty, tz] = pt.target;
  const c = Math.cos(theta);
  const s = Math.sin(theta);
  return [1, theta, tx - c * lx + s * ly, ty - s * lx - c * ly, tz - lz];
}

function collinear(points: readonly ControlPoint[]): boolean {
  const n = points.length;
  const cx = points.reduce((a, p) => a + p.local[0], 0) / n;
  const cy = points.reduce((a, p) => a + p.local[1], 0) / n;
  let sxx = 0;
  let syy = 0;
  let sxy = 0;
  for (const p of points) {
    const dx = p.local[0] - cx;
    const dy = p.local[1] - cy;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  const t = sxx + syy;
  if (t === 0) return true;
  const root = Math.sqrt(Math.max(0, t * t - 4 * (sxx * syy - sxy * sxy)));
  const lmin = (t - root) / 2;
  const lmax = (t + root) / 2;
  return lmin / lmax < 1e-6;
}

function finish(p: Params, points: readonly ControlPoint[]): HelmertFit {
  const residuals = points.map((pt) => {
    const q = transform(p, pt.local);
    return [pt.target[0] - q[0], pt.target[1] - q[1], pt.target[2] - q[2]] as [
      number,
      number,
      number,
    ];
  });
  const n = Math.max(1, points.length);
  return {
    scale: p[0],
    rotation: p[1],
    easting: p[2],
    northing: p[3],
    height: p[4],
    residuals,
    rmsXY: Math.sqrt(residuals.reduce((a, r) => a + r[0] * r[0] + r[1] * r[1], 0) / n),
    rmsZ: Math.sqrt(residuals.reduce((a, r) => a + r[2] * r[2], 0) / n),
  };
}

/**
 * Fits scale, rotation and offsets. `seedRotationDeg` (true north, else grid north, else 0) is
 * the rotation of a one-point fit and the starting value of the solver.
 */
export function fitControlPoints(
  points: readonly ControlPoint[],
  seedRotationDeg: number,
): FitResult {
  if (points.length === 0) return { ok: false, error: 'No control points to solve.' };
  const theta = (seedRotationDeg * Math.PI) / 180;
  const first = onePoint(points[0] as ControlPoint, theta);
  if (points.length === 1) return { ok: true, fit: { ...finish(first, points), residuals: [] } };
  if (collinear(points)) return { ok: false, error: COLLINEAR };
  try {
    let p: Params = first;
    let r = residualVector(p, points);
    let cost = sumSq(r);
    let best: Params = p;
    let bestCost = cost;
    let lambda = 0.01;
    const h = 1e-6;
    for (let iter = 0; iter < 200 && bestCost > 1e-7; iter++) {
      // Numeric Jacobian of the residuals.
      const jac: number[][] = r.map(() => [0, 0, 0, 0, 0]);
      for (let k = 0; k < 5; k++) {
        const q = [...p] as Params;
        q[k] = (q[k] as number) + h;
        const rq = residualVector(q, points);
        for (let i = 0; i < r.length; i++)
          (jac[i] as number[])[k] = ((rq[i] as number) - (r[i] as number)) / h;
      }
      const jtj = [0, 1, 2, 3, 4].map((a) =>
        [0, 1, 2, 3, 4].map((b) =>
          jac.reduce((acc, row) => acc + (row[a] as number) * (row[b] as number), 0),
        ),
      );
      const jtr = [0, 1, 2, 3, 4].map((a) =>
        jac.reduce((acc, row, i) => acc + (row[a] as number) * (r[i] as number), 0),
      );
      const damped = jtj.map((row, i) =>
        row.map((v, j) => (i === j ? v + lambda * v + lambda : v)),
      );
      // Residuals are target − model, so the step goes against J^T r.
      const step = solve(
        damped,
        jtr.map((v) => -v),
      );
      if (!step) break;
      const next = p.map((v, i) => v + (step[i] as number)) as Params;
      const rn = residualVector(next, points);
      const costNext = sumSq(rn);
      if (!Number.isFinite(costNext)) break;
      // Predicted reduction of the linear model.
      const jd = jac.map((row) => row.reduce((acc, v, k) => acc + v * (step[k] as number), 0));
      const predicted = cost - sumSq(r.map((v, i) => v + (jd[i] as number)));
      const gain = predicted !== 0 ? (cost - costNext) / predicted : 0;
      lambda = gain > 0.001 ? Math.max(1e-7, lambda / 9) : Math.min(1e7, lambda * 11);
      p = next;
      r = rn;
      cost = costNext;
      if (cost < bestCost) {
        best = p;
        bestCost = cost;
      }
    }
    if (!best.every(Number.isFinite)) return { ok: false, error: DIVERGED };
    return { ok: true, fit: finish(best, points) };
  } catch {
    return { ok: false, error: DIVERGED };
  }
}

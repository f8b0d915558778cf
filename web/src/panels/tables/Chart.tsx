// The table's chart: bars (side by side or stacked), lines or a pie over the chart series. Arcs,
// stacks and lines come from d3-shape; the scale and axes are drawn here. Clicking a bar, point
// or slice selects its elements.

import { arc, line, pie, stack } from 'd3-shape';
import type { Ref } from 'preact';
import type { ChartType } from './config';
import type { ChartData } from './engine';
import { rgbToHex } from '../colorize/colorize';
import { seriesColor } from './state';

export const CHART_WIDTH = 560;
export const CHART_HEIGHT = 320;
const MARGIN = { top: 16, right: 16, bottom: 48, left: 56 };

/** Round steps for an axis from 0 to `max`: 1, 2 or 5 times a power of ten. */
export function niceTicks(max: number, count = 5): number[] {
  if (!(max > 0)) return [0];
  const raw = max / count;
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= raw)!;
  const out: number[] = [];
  for (let v = 0; v <= max + step * 1e-9; v += step) out.push(+v.toPrecision(12));
  if (out[out.length - 1]! < max) out.push(+(out[out.length - 1]! + step).toPrecision(12));
  return out;
}

const hex = (k: number) => rgbToHex(seriesColor(k));

export interface ChartProps {
  data: ChartData;
  type: ChartType;
  stacked: boolean;
  svgRef: Ref<SVGSVGElement>;
  onPick: (ids: number[]) => void;
}

export function Chart({ data, type, stacked, svgRef, onPick }: ChartProps) {
  const w = CHART_WIDTH;
  const h = CHART_HEIGHT;
  const single = data.series.length === 1;
  if (type === 'pie') {
    // A pie shows the categories of the first series, or the series' totals when there are several.
    const slices = single
      ? data.categories.map((c, k) => ({
          label: c,
          value: data.series[0]!.values[k]!,
          ids: data.series[0]!.ids[k]!,
        }))
      : data.series.map((s) => ({
          label: s.key,
          value: s.values.reduce((a, b) => a + b, 0),
          ids: s.ids.flat(),
        }));
    const radius = Math.min(w, h) / 2 - 24;
    const arcs = pie<(typeof slices)[number]>()
      .value((d) => Math.max(0, d.value))
      .sort(null)(slices);
    const path = arc<(typeof arcs)[number]>().innerRadius(0).outerRadius(radius);
    return (
      <svg ref={svgRef} class="tbl-chart" width={w} height={h} viewBox={`0 0 ${w} ${h}`}>
        <g transform={`translate(${radius + 24},${h / 2})`}>
          {arcs.map((a, k) => (
            <path
              key={a.data.label}
              class="tbl-arc"
              d={path(a) ?? ''}
              fill={hex(k)}
              stroke="#ffffff"
              onClick={() => onPick(a.data.ids)}
            >
              <title>{`${a.data.label}: ${a.data.value}`}</title>
            </path>
          ))}
        </g>
        <Legend labels={slices.map((s) => s.label)} x={2 * radius + 64} />
      </svg>
    );
  }

  const innerW = w - MARGIN.left - MARGIN.right;
  const innerH = h - MARGIN.top - MARGIN.bottom;
  const n = data.categories.length;
  const band = n > 0 ? innerW / n : innerW;
  const layers = stack<number[], number>()
    .keys(data.series.map((_, k) => k))
    .value((row, k) => row[k]!)(
    data.categories.map((_, i) => data.series.map((s) => s.values[i]!)),
  );
  const stackedBars = type === 'bar' && stacked;
  const max = stackedBars
    ? Math.max(0, ...layers.flatMap((l) => l.map((p) => p[1])))
    : Math.max(0, ...data.series.flatMap((s) => s.values));
  const ticks = niceTicks(max);
  const top = ticks[ticks.length - 1]! || 1;
  const y = (v: number) => MARGIN.top + innerH - (Math.max(0, v) / top) * innerH;
  const x = (i: number) => MARGIN.left + band * i;

  return (
    <svg ref={svgRef} class="tbl-chart" width={w} height={h} viewBox={`0 0 ${w} ${h}`}>
      <g class="tbl-axis">
        {ticks.map((t) => (
          <g key={t}>
            <line class="tbl-rule" x1={MARGIN.left} x2={w - MARGIN.right} y1={y(t)} y2={y(t)} />
            <text x={MARGIN.left - 6} y={y(t) + 4} text-anchor="end">
              {t}
            </text>
          </g>
        ))}
        <line x1={MARGIN.left} x2={w - MARGIN.right} y1={y(0)} y2={y(0)} />
        {data.categories.map((c, i) => (
          <text key={c} x={x(i) + band / 2} y={h - MARGIN.bottom + 16} text-anchor="middle">
            {c.length > 14 ? c.slice(0, 13) + '…' : c}
          </text>
        ))}
      </g>
      {type === 'bar'
        ? data.series.map((s, k) =>
            s.values.map((v, i) => {
              const slot = stacked ? band * 0.7 : (band * 0.7) / data.series.length;
              const left = x(i) + band * 0.15 + (stacked ? 0 : slot * k);
              const [lo, hi] = stacked ? layers[k]![i]! : [0, v];
              return (
                <rect
                  key={`${k}-${i}`}
                  class="tbl-bar"
                  x={left}
                  y={y(hi)}
                  width={Math.max(1, slot)}
                  height={Math.max(0, y(lo) - y(hi))}
                  fill={hex(single ? i : k)}
                  onClick={() => onPick(s.ids[i]!)}
                >
                  <title>{`${s.key ? s.key + ' · ' : ''}${data.categories[i]}: ${v}`}</title>
                </rect>
              );
            }),
          )
        : data.series.map((s, k) => {
            const points = s.values.map((v, i) => [x(i) + band / 2, y(v)] as [number, number]);
            return (
              <g key={s.key} class="tbl-line">
                <path d={line()(points) ?? ''} fill="none" stroke={hex(k)} stroke-width={2} />
                {points.map(([px, py], i) => (
                  <circle
                    key={i}
                    cx={px}
                    cy={py}
                    r={3.5}
                    fill={hex(k)}
                    onClick={() => onPick(s.ids[i]!)}
                  />
                ))}
              </g>
            );
          })}
      {single ? null : <Legend labels={data.series.map((s) => s.key)} x={w - 150} />}
    </svg>
  );
}

function Legend({ labels, x }: { labels: string[]; x: number }) {
  return (
    <g class="tbl-legend">
      {labels.slice(0, 16).map((label, k) => (
        <g key={label} transform={`translate(${x},${16 + k * 16})`}>
          <rect width={10} height={10} fill={hex(k)} />
          <text x={14} y={9}>
            {label}
          </text>
        </g>
      ))}
    </g>
  );
}

// The markup window's body: the measuring controls of the native renderer while measuring is on,
// and the markup drawing tools while markup is on, below them when both are.

import { useEffect, useState } from 'preact/hooks';
import { t } from '../../translations';
import { listen } from '../../platform/ipc';
import { MarkupControls } from './MarkupControls';
import {
  currentKind,
  formatLegs,
  formatResultLength,
  MEASURE_KINDS,
  nextPointSnaps,
  nextResult,
  readMeasureEvent,
  type MeasureEvent,
  type MeasureResult,
  type SnapKind,
} from './measure_window';
import {
  markupOn,
  measureType,
  measuring,
  navMode,
  selectionTargets,
  toolAction,
} from './tool_state';

export const MEASURE_EVENT = 'native-renderer-measure';

interface Reported {
  event: MeasureEvent | null;
  result: MeasureResult | null;
  /** What the points in progress snapped to. */
  snaps: (SnapKind | null)[];
  /** What the result's two points snapped to. */
  resultSnaps: (SnapKind | null)[];
}

/**
 * The renderer's measurement events since the window opened: the last one, its result and what
 * the points snapped to.
 */
function useMeasureEvents(): Reported {
  const [reported, setReported] = useState<Reported>({
    event: null,
    result: null,
    snaps: [],
    resultSnaps: [],
  });
  useEffect(
    () =>
      listen(MEASURE_EVENT, (payload) => {
        const event = readMeasureEvent(payload);
        if (!event) return;
        setReported((r) => {
          const snaps = nextPointSnaps(r.snaps, event);
          const result = nextResult(r.result, event);
          // A new result takes its points' kinds; a kept one keeps those it had.
          const resultSnaps = !result ? [] : event.distance !== null ? snaps : r.resultSnaps;
          return { event, result, snaps, resultSnaps };
        });
      }),
    [],
  );
  return reported;
}

/** The name of a snap kind; over nothing, the note that nothing is there. */
function snapName(kind: SnapKind | null): string {
  return t(`canvas.measure.native.snapKind.${kind ?? 'none'}`);
}

function Row(props: { label: string; value: string; attr: string }) {
  return (
    <div class="tool-row" {...{ [props.attr]: '' }}>
      <span class="tool-label">{props.label}</span>
      <span class="tool-value measure-value">{props.value}</span>
    </div>
  );
}

function MeasureControls(props: { reported: Reported }) {
  const kind = currentKind(measureType().value);
  const inMeasureMode = navMode().value === 'measure';
  const hasSelection = selectionTargets().length > 0;
  const { event, result, resultSnaps } = props.reported;
  const legs = result ? formatLegs(result.delta) : null;
  const action = (name: string, label: string, tip: string, disabled = false) => (
    <button
      type="button"
      class="tool-action"
      data-measure-action={name}
      title={t(tip)}
      disabled={disabled}
      onClick={() => void toolAction(name)}
    >
      {t(label)}
    </button>
  );
  return (
    <div class="tool-controls" data-tool-controls="measure" data-native-measure-tools>
      <div class="measure-kinds" role="group" aria-label={t('canvas.measure.native.kinds')}>
        {MEASURE_KINDS.map((k) => (
          <button
            key={k}
            type="button"
            class={'tool-choice' + (k === kind ? ' active' : '')}
            aria-pressed={k === kind}
            data-native-measure-kind={k}
            title={t(`canvas.measure.native.tip.${k}`)}
            onClick={() => void toolAction('measure_' + k)}
          >
            {t(`canvas.measure.names.${k}`)}
          </button>
        ))}
      </div>
      <div class="tool-row measure-actions">
        {action(
          'finish_measure',
          'canvas.measure.native.finish',
          'canvas.measure.native.finishTip',
          !inMeasureMode,
        )}
        {action(
          'selection_dimensions',
          'canvas.measure.native.dimensions',
          'canvas.measure.native.dimensionsTip',
          !hasSelection,
        )}
        {action('clear_measure', 'canvas.measure.native.clear', 'canvas.measure.native.clearTip')}
      </div>
      {event ? (
        <div class="measure-result" data-measure-result>
          {inMeasureMode ? (
            <Row
              label={t('canvas.measure.native.snap')}
              value={snapName(event.hover)}
              attr="data-measure-snap"
            />
          ) : null}
          {result ? (
            <Row
              label={t('canvas.measure.native.distance')}
              value={formatResultLength(result.distance)}
              attr="data-measure-distance"
            />
          ) : null}
          {result && resultSnaps.length === 2 ? (
            <Row
              label={t('canvas.measure.native.snapped')}
              value={resultSnaps.map(snapName).join(' · ')}
              attr="data-measure-snapped"
            />
          ) : null}
          {legs ? (
            <Row label={t('canvas.measure.native.legs')} value={legs} attr="data-measure-legs" />
          ) : null}
          {event ? (
            <>
              <Row
                label={t('canvas.measure.native.points')}
                value={String(event.points)}
                attr="data-measure-points"
              />
              <Row
                label={t('canvas.measure.native.kept')}
                value={String(event.complete)}
                attr="data-measure-kept"
              />
            </>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

/** The body of the markup window: what is on of measuring and markup, measuring first. */
export function MarkupWindowBody() {
  const reported = useMeasureEvents();
  const meas = measuring();
  const markup = markupOn();
  return (
    <>
      {meas ? <MeasureControls reported={reported} /> : null}
      {markup ? <MarkupControls /> : null}
    </>
  );
}

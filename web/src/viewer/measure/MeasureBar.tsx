// The measuring tool bar of the canvas (shown in precise mode only): one button per measuring
// type, the dimension box, picking of measurements and clearing; and the hint bar of the type in
// use while measuring.

import { t } from '../../translations';
import type { MeasureState, MeasureStore, MeasureType } from './store';

export const MEASURE_BUTTONS: readonly { type: MeasureType | 'box'; tip: string; name: string }[] =
  [
    { type: 'distance', tip: 'canvas.measure.tipDistance', name: 'canvas.measure.names.distance' },
    { type: 'xyz', tip: 'canvas.measure.tipXyz', name: 'canvas.measure.names.xyz' },
    { type: 'angle', tip: 'canvas.measure.tipAngle', name: 'canvas.measure.names.angle' },
    { type: 'plane', tip: 'canvas.measure.tipPlane', name: 'canvas.measure.names.plane' },
    { type: 'bolt', tip: 'canvas.measure.tipBolt', name: 'canvas.measure.names.bolt' },
    { type: 'face', tip: 'canvas.measure.tipFace', name: 'canvas.measure.names.face' },
    { type: 'axis', tip: 'canvas.measure.tipAxis', name: 'canvas.measure.names.axis' },
    { type: 'project', tip: 'canvas.measure.tipProject', name: 'canvas.measure.names.project' },
    { type: 'radius', tip: 'canvas.measure.tipRadius', name: 'canvas.measure.names.radius' },
    { type: 'angle2', tip: 'canvas.measure.tipAngle2', name: 'canvas.measure.names.angle2' },
    { type: 'box', tip: 'canvas.measure.tipDimBox', name: 'canvas.measure.names.box' },
  ];

/** The hint bar's text while measuring, or null when the tool is off. */
export function measureBarText(s: MeasureState): string | null {
  if (!s.active) return null;
  switch (s.type) {
    case 'angle2':
      return t('canvas.measure.barAngle2');
    case 'project':
      return t('canvas.measure.barProject');
    case 'radius':
      return t('canvas.measure.barRadius');
    case 'bolt': {
      if (s.boltIds.length === 0) return t('canvas.measure.barBolt');
      const last = s.bolts[s.bolts.length - 1];
      if (last && !s.boltPlane) {
        return `${t('canvas.measure.barBoltProjected')} · ${last.centers.length} ${t('canvas.measure.barBoltPoints')}`;
      }
      return t('canvas.measure.barBoltPlane');
    }
    default:
      return t('canvas.measure.barPoints');
  }
}

export interface MeasureBarProps {
  store: MeasureStore;
  precise: boolean;
  /** The dimension-box button (the tool computes the box from the selection). */
  onDimensionBox(): void;
  /** "axis" also starts the grid extraction and shows the grids. */
  onAxis?(): void;
  /** Clears the measurements and the markup as one change. */
  onClearAll(): void;
}

export function MeasureBar(props: MeasureBarProps) {
  const { store } = props;
  if (!props.precise) return null;
  const s = store.state.value;
  const bar = measureBarText(s);
  return (
    <div class="measure-bar" data-measure-bar>
      <div class="measure-buttons" role="toolbar">
        {MEASURE_BUTTONS.map((b) => (
          <button
            key={b.type}
            type="button"
            data-measure-type={b.type}
            title={t(b.tip)}
            aria-pressed={b.type !== 'box' && s.active && !s.selecting && s.type === b.type}
            onClick={() => {
              if (b.type === 'box') {
                props.onDimensionBox();
                return;
              }
              store.setSelecting(false);
              store.start(b.type);
              if (b.type === 'axis') props.onAxis?.();
            }}
          >
            {t(b.name)}
          </button>
        ))}
        <button
          type="button"
          data-measure-select
          title={t('canvas.measure.selectTip')}
          aria-pressed={s.selecting}
          onClick={() => store.setSelecting(!s.selecting)}
        >
          {t('canvas.measure.select')}
        </button>
        <button type="button" data-measure-clear onClick={props.onClearAll}>
          {t('canvas.measure.clearAll')}
        </button>
      </div>
      {bar !== null && (
        <div class="measure-hint" data-measure-hint>
          {bar}
        </div>
      )}
    </div>
  );
}

// The properties panel's simplification buttons: one press takes the element (and every element
// of the same shape) a level deeper, down to its box; restore puts the original meshes back.

import { simplifiedLevels, simplifyBusy } from '../../data/simplify/state';
import { isSpatialClass } from '../../data/spatial_classes';
import { t, tf } from '../../translations';

/** Classes whose elements never carry their own body to simplify. */
export function simplifiable(ifcClass: string): boolean {
  const upper = ifcClass.toUpperCase();
  return upper !== '' && !upper.endsWith('TYPE') && !isSpatialClass(upper);
}

export interface SimplifyToolsProps {
  id: number;
  ifcClass: string;
  onSimplify: (id: number) => void;
  onRestore: (id: number) => void;
  /** The level shown; the element's own when absent. */
  levelOf?: ((id: number) => number) | undefined;
}

export function SimplifyTools(props: SimplifyToolsProps) {
  if (!simplifiable(props.ifcClass)) return null;
  const own = simplifiedLevels.value;
  const level = props.levelOf ? props.levelOf(props.id) : (own.get(props.id) ?? 0);
  const busy = simplifyBusy.value;
  return (
    <div class="prop-simplify" data-simplify-level={level}>
      <button
        type="button"
        data-simplify
        title={t('properties.simplifyTitle')}
        aria-label={t('properties.simplifyTitle')}
        disabled={busy || level >= 5}
        onClick={() => props.onSimplify(props.id)}
      >
        {t('properties.simplify')}
      </button>
      {level > 0 ? (
        <>
          <span class="prop-note">{tf('properties.simplifiedLevel', { level })}</span>
          <button
            type="button"
            data-simplify-restore
            disabled={busy}
            onClick={() => props.onRestore(props.id)}
          >
            {t('properties.restoreGeometry')}
          </button>
        </>
      ) : null}
    </div>
  );
}

// The input bindings, edited in place: a chord per key action (captured from the next key press)
// and the mouse's drag and wheel actions per modifier state.

import { useEffect, useState } from 'preact/hooks';
import {
  assign,
  capturingKeys,
  chordLabel,
  chordOf,
  effectiveChord,
  KEY_ACTIONS,
  resetAll,
  resetOne,
  unassign,
  type KeyGroup,
} from '../../platform/bindings/key_bindings';
import {
  applyMousePreset,
  CUSTOM_PRESET,
  DRAG_ACTIONS,
  MODIFIER_STATES,
  MOUSE_BUTTONS,
  MOUSE_PRESETS,
  mouseBindings,
  setDragAction,
  setWheelAction,
  WHEEL_ACTIONS,
  type DragAction,
  type WheelAction,
} from '../../platform/bindings/mouse_bindings';
import { t, tf } from '../../translations';

const GROUPS: readonly { id: KeyGroup; labelKey: string }[] = [
  { id: 'visibility', labelKey: 'controls.groupVisibility' },
  { id: 'annotations', labelKey: 'controls.groupAnnotations' },
  { id: 'camera', labelKey: 'controls.groupCamera' },
];

function KeyBindings() {
  const [capturing, setCapturing] = useState<string | null>(null);
  const [moved, setMoved] = useState('');

  // While a chord is being captured, the next key press is the chord and the viewport's keys
  // are ignored; Escape gives up.
  useEffect(() => {
    capturingKeys.value = capturing !== null;
    if (capturing === null) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') {
        setCapturing(null);
        return;
      }
      const chord = chordOf(e);
      if (chord === null) return;
      const lost = KEY_ACTIONS.find((a) => a.id === assign(capturing, chord));
      setMoved(lost ? tf('settings.bindingMoved', { action: t(lost.labelKey) }) : '');
      setCapturing(null);
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      capturingKeys.value = false;
    };
  }, [capturing]);

  return (
    <div class="bindings-keys">
      <table class="settings-table">
        {GROUPS.map((g) => (
          <tbody key={g.id}>
            <tr>
              <th colSpan={3}>{t(g.labelKey)}</th>
            </tr>
            {KEY_ACTIONS.filter((a) => a.group === g.id).map((a) => {
              const chord = effectiveChord(a.id);
              return (
                <tr key={a.id} data-binding={a.id}>
                  <td>{t(a.labelKey)}</td>
                  <td>
                    <button
                      type="button"
                      class="binding-chord"
                      aria-pressed={capturing === a.id}
                      onClick={() => setCapturing(capturing === a.id ? null : a.id)}
                    >
                      {capturing === a.id
                        ? t('controls.pressKey')
                        : chord
                          ? chordLabel(chord)
                          : t('controls.unassigned')}
                    </button>
                  </td>
                  <td>
                    <button type="button" onClick={() => unassign(a.id)} disabled={chord === ''}>
                      {t('settings.bindingClear')}
                    </button>
                    <button type="button" onClick={() => resetOne(a.id)}>
                      {t('controls.reset')}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        ))}
      </table>
      {moved ? (
        <p class="settings-note" data-binding-moved>
          {moved}
        </p>
      ) : null}
      <button type="button" onClick={() => resetAll()}>
        {t('controls.resetAll')}
      </button>
    </div>
  );
}

function MouseEditor() {
  const current = mouseBindings();
  const isPreset = MOUSE_PRESETS.some((p) => p.id === current.preset);
  return (
    <div class="bindings-mouse">
      <label class="settings-row">
        <span>{t('settings.mousePreset')}</span>
        <select
          name="mousePreset"
          value={isPreset ? current.preset : CUSTOM_PRESET}
          onChange={(e) => applyMousePreset((e.target as HTMLSelectElement).value)}
        >
          {MOUSE_PRESETS.map((p) => (
            <option key={p.id} value={p.id}>
              {t(p.labelKey)}
            </option>
          ))}
          <option value={CUSTOM_PRESET} disabled>
            {t('settings.mouseCustom')}
          </option>
        </select>
      </label>
      <table class="settings-table">
        <thead>
          <tr>
            <th />
            {MODIFIER_STATES.map((m) => (
              <th key={m}>{t(`controls.modifier.${m}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {MOUSE_BUTTONS.map((b) => (
            <tr key={b}>
              <td>{t(`controls.button.${b}`)}</td>
              {MODIFIER_STATES.map((m) => (
                <td key={m}>
                  <select
                    aria-label={`${t(`controls.button.${b}`)} ${t(`controls.modifier.${m}`)}`}
                    value={current.drag[b][m]}
                    onChange={(e) =>
                      setDragAction(b, m, (e.target as HTMLSelectElement).value as DragAction)
                    }
                  >
                    {DRAG_ACTIONS.map((a) => (
                      <option key={a} value={a}>
                        {t(`controls.drag.${a}`)}
                      </option>
                    ))}
                  </select>
                </td>
              ))}
            </tr>
          ))}
          <tr>
            <td>{t('settings.mouseWheel')}</td>
            {MODIFIER_STATES.map((m) => (
              <td key={m}>
                <select
                  aria-label={`${t('settings.mouseWheel')} ${t(`controls.modifier.${m}`)}`}
                  value={current.wheel[m]}
                  onChange={(e) =>
                    setWheelAction(m, (e.target as HTMLSelectElement).value as WheelAction)
                  }
                >
                  {WHEEL_ACTIONS.map((a) => (
                    <option key={a} value={a}>
                      {t(`controls.wheel.${a}`)}
                    </option>
                  ))}
                </select>
              </td>
            ))}
          </tr>
        </tbody>
      </table>
    </div>
  );
}

export function BindingsEditor() {
  return (
    <div class="bindings-editor">
      <KeyBindings />
      <MouseEditor />
    </div>
  );
}

// The input bindings, edited in place: a chord per key action (captured from the next key press)
// and the mouse's drag and wheel actions per modifier state.

import { useEffect, useState } from 'preact/hooks';
import {
  assign,
  BUTTONS,
  chordLabel,
  chordOf,
  DRAG_ACTIONS,
  effectiveChord,
  KEY_ACTIONS,
  MODIFIERS,
  MOUSE_PRESETS,
  mouseBindings,
  presetBindings,
  resetAll,
  resetOne,
  setMouseBindings,
  unassign,
  WHEEL_ACTIONS,
  type Modifier,
  type MouseBindings,
} from '../../shell/tools/bindings_seam';
import { capturingKeys } from '../../shell/tools/tool_state';
import { t, tf } from '../../translations';

function KeyBindings() {
  const [capturing, setCapturing] = useState<string | null>(null);
  const [moved, setMoved] = useState('');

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
      const lost = assign(capturing, chord);
      const lostAction = KEY_ACTIONS.find((a) => a.id === lost);
      setMoved(lostAction ? tf('settings.bindingMoved', { action: t(lostAction.labelKey) }) : '');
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
        <tbody>
          {KEY_ACTIONS.map((a) => {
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
                      ? t('settings.bindingPress')
                      : chord
                        ? chordLabel(chord)
                        : t('settings.bindingNone')}
                  </button>
                </td>
                <td>
                  <button type="button" onClick={() => unassign(a.id)} disabled={chord === ''}>
                    {t('settings.bindingClear')}
                  </button>
                  <button type="button" onClick={() => resetOne(a.id)}>
                    {t('settings.bindingReset')}
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {moved ? <p class="settings-note">{moved}</p> : null}
      <button type="button" onClick={() => resetAll()}>
        {t('settings.bindingResetAll')}
      </button>
    </div>
  );
}

function MouseEditor() {
  const current = mouseBindings().value;
  const set = (next: MouseBindings) => setMouseBindings(next);
  const custom = (patch: (b: MouseBindings) => void) => {
    const next = structuredClone(current);
    patch(next);
    next.preset = 'custom';
    set(next);
  };
  return (
    <div class="bindings-mouse">
      <label class="settings-row">
        <span>{t('settings.mousePreset')}</span>
        <select
          value={current.preset}
          onChange={(e) => set(presetBindings((e.target as HTMLSelectElement).value))}
        >
          {MOUSE_PRESETS.map((p) => (
            <option key={p.id} value={p.id}>
              {t(p.labelKey)}
            </option>
          ))}
          <option value="custom" disabled>
            {t('settings.mouseCustom')}
          </option>
        </select>
      </label>
      <table class="settings-table">
        <thead>
          <tr>
            <th />
            {MODIFIERS.map((m) => (
              <th key={m}>{t(`settings.modifier.${m}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {BUTTONS.map((b) => (
            <tr key={b}>
              <td>{t(`settings.button.${b}`)}</td>
              {MODIFIERS.map((m: Modifier) => (
                <td key={m}>
                  <select
                    aria-label={`${t(`settings.button.${b}`)} ${t(`settings.modifier.${m}`)}`}
                    value={current.drag[b][m]}
                    onChange={(e) =>
                      custom((n) => (n.drag[b][m] = (e.target as HTMLSelectElement).value))
                    }
                  >
                    {DRAG_ACTIONS.map((a) => (
                      <option key={a} value={a}>
                        {t(`settings.mouseAction.${a}`)}
                      </option>
                    ))}
                  </select>
                </td>
              ))}
            </tr>
          ))}
          <tr>
            <td>{t('settings.button.wheel')}</td>
            {MODIFIERS.map((m) => (
              <td key={m}>
                <select
                  aria-label={`${t('settings.button.wheel')} ${t(`settings.modifier.${m}`)}`}
                  value={current.wheel[m]}
                  onChange={(e) =>
                    custom((n) => (n.wheel[m] = (e.target as HTMLSelectElement).value))
                  }
                >
                  {WHEEL_ACTIONS.map((a) => (
                    <option key={a} value={a}>
                      {t(`settings.mouseAction.${a}`)}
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

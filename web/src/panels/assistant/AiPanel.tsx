// "Connect AI": on the desktop, the snippets that register quovix-cli with an assistant; in a
// browser, the relay connection and its sign-in code.

import { useEffect, useState } from 'preact/hooks';
import { useClipboardCopy } from '../../platform/ui/clipboard';
import { t } from '../../translations';
import { hasBridge, invoke } from '../../platform/ipc';
import { assistantSnippets } from './snippets';
import { pageTools, relayClient } from './relay_session';

export const COPIED_MS = 1500;

interface AutomationInfo {
  running: boolean;
  controlFile: string | null;
  cliCommand: string[] | null;
}

const NOT_RUNNING: AutomationInfo = { running: false, controlFile: null, cliCommand: null };

function parseInfo(value: unknown): AutomationInfo {
  if (typeof value !== 'object' || value === null) return NOT_RUNNING;
  const v = value as Record<string, unknown>;
  const command =
    Array.isArray(v.cliCommand) && v.cliCommand.every((w) => typeof w === 'string')
      ? (v.cliCommand as string[])
      : null;
  return {
    running: v.running === true,
    controlFile: typeof v.controlFile === 'string' ? v.controlFile : null,
    cliCommand: command,
  };
}

function CopyText(props: { text: string; label?: string }) {
  const [copied, copyText] = useClipboardCopy(COPIED_MS);
  const copy = () => copyText(props.text);
  return (
    <button
      type="button"
      class="ai-copy"
      data-copied={copied ? 'true' : 'false'}
      onClick={() => void copy()}
    >
      {copied ? `✓ ${t('ai.copied')}` : (props.label ?? t('ai.copy'))}
    </button>
  );
}

function StatusDot(props: { on: boolean; busy?: boolean; text: string }) {
  const state = props.on ? 'on' : props.busy ? 'busy' : 'off';
  return (
    <p class="ai-status" data-ai-status={state}>
      <span class={`ai-dot ai-dot-${state}`} aria-hidden="true" />
      {props.text}
    </p>
  );
}

function DesktopContent() {
  const [info, setInfo] = useState<AutomationInfo | null>(null);
  useEffect(() => {
    let live = true;
    invoke('automation_info', {})
      .then((v) => live && setInfo(parseInfo(v)))
      .catch(() => live && setInfo(NOT_RUNNING));
    return () => {
      live = false;
    };
  }, []);
  const snippets = assistantSnippets(info?.cliCommand ?? null);
  return (
    <div class="ai-desktop">
      <p>{t('ai.desktopIntro')}</p>
      {info && (
        <StatusDot on={info.running} text={info.running ? t('ai.ready') : t('ai.notRunning')} />
      )}
      {info && snippets.length === 0 && <p class="ai-error">{t('ai.noCli')}</p>}
      {snippets.map((s) => (
        <section class="ai-snippet" key={s.titleKey} data-snippet={s.titleKey}>
          <h3>{t(s.titleKey)}</h3>
          {s.hintKey && <p class="ai-hint">{t(s.hintKey)}</p>}
          <pre class="ai-snippet-text">{s.text}</pre>
          <CopyText text={s.text} />
        </section>
      ))}
    </div>
  );
}

function BrowserContent() {
  const relay = relayClient();
  if (!relay) {
    return (
      <div class="ai-browser">
        <p>{t('ai.browserIntro')}</p>
        <p class="ai-error" data-ai-no-relay>
          {t('ai.noRelay')}
        </p>
        <button type="button" class="ai-connect" disabled>
          {t('ai.connect')}
        </button>
      </div>
    );
  }
  const status = relay.status.value;
  const code = relay.code.value;
  const error = relay.error.value;
  const tools = pageTools.value;
  const link = relay.codeLink();
  const connector = relay.connectorUrl();
  return (
    <div class="ai-browser">
      <p>{t('ai.browserIntro')}</p>
      <p>{t('ai.connectorHint')}</p>
      <pre class="ai-snippet-text">{connector}</pre>
      <CopyText text={connector} />
      {status === 'connected' && code !== null ? (
        <>
          <p>{t('ai.codeLabel')}</p>
          <p class="ai-code" data-ai-code>
            {code}
          </p>
          <p>{t('ai.noSignIn')}</p>
          {link && <CopyText text={link} label={t('ai.copyCodeLink')} />}
        </>
      ) : (
        <p>{t('ai.connectFirst')}</p>
      )}
      {error && <p class="ai-error">{error}</p>}
      <StatusDot
        on={status === 'connected'}
        busy={status === 'connecting'}
        text={
          status === 'connected'
            ? t('ai.connected')
            : status === 'connecting'
              ? t('ai.connecting')
              : t('ai.off')
        }
      />
      {status === 'disconnected' ? (
        <button
          type="button"
          class="ai-connect"
          disabled={!tools}
          onClick={() => tools && relay.connect(tools.viewer)}
        >
          {t('ai.connect')}
        </button>
      ) : (
        <button type="button" class="ai-connect" onClick={() => relay.disconnect()}>
          {t('ai.disconnect')}
        </button>
      )}
      {status === 'connected' && (
        <p class="ai-forget">
          <button type="button" class="ai-link" onClick={() => relay.forgetAssistants()}>
            {t('ai.forget')}
          </button>
          <span class="ai-hint">{t('ai.forgetHint')}</span>
        </p>
      )}
    </div>
  );
}

export function AiPanel() {
  return (
    <div class="ai-panel" data-ai-panel>
      <h2 class="panel-title">{t('ai.title')}</h2>
      {hasBridge() ? <DesktopContent /> : <BrowserContent />}
      <p class="ai-privacy">{t('ai.privacy')}</p>
    </div>
  );
}

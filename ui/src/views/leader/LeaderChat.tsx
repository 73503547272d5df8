import clsx from "clsx";
import { Bot, Folder, Loader2, Send } from "lucide-react";
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import type { KeyboardEvent, ReactNode } from "react";
import { useStore } from "zustand";
import { ProviderLogo } from "../../components/ProviderLogo";
import { parseFileLink } from "../../markdown/fileLink";
import { isSubmitKey } from "../../rules/submitKey";
import { errorText } from "../../shell";
import type { ChatMessage, LeaderChatSnapshot, Project } from "../../shell";
import { leaderDraftKey } from "../../storage/keys";
import { readText, writeText } from "../../storage/local";
import { leaderChatStore, preferencesStore, teamStore } from "../../stores";
import { nextSnapshot } from "./chatItems";
import { ChatMessageView } from "./ChatMessageView";
import { copyText } from "../../components/copyText";
import { SourcePreview } from "./SourcePreview";
import type { SourceLink } from "./SourcePreview";
import { useMounted } from "../../hooks/useMounted";
import { usePoll } from "../../hooks/usePoll";
import { ScrollKeeperContext, useScrollKeeper } from "../../hooks/scrollKeeper";
import "./LeaderChat.css";

export const MAX_MESSAGE_BYTES = 16000;
const POLL_MS = 900;
const PAGE = 40;
// Answers are parsed as their parts come near the view; the last characters of the
// conversation are parsed at once, so the end shows in the first frame.
const EAGER_CHARS = 1200;
const STICK_DISTANCE = 48;
const SUGGESTIONS = [
  "Explore this project and suggest a plan",
  "Help me break a feature into tasks",
  "Review the team’s progress and blockers",
];
const OUTSIDE_LINK = "This file link is outside the selected project or has an unsupported path.";

export interface LeaderChatProps {
  project: Project;
  provider: string;
  providerPicker?: ReactNode;
  disabled: boolean;
}

const encoder = new TextEncoder();

export function isTooLong(draft: string): boolean {
  return encoder.encode(draft.trim()).length > MAX_MESSAGE_BYTES;
}

/** The leader conversation: polls the stored chat, sends and stops turns, keeps the draft. */
export function LeaderChat({ project, provider, providerPicker, disabled }: LeaderChatProps) {
  const projectId = project.id;
  const draftKey = leaderDraftKey(projectId);
  const submitShortcut = useStore(preferencesStore, (s) => s.preferences.submitShortcut);
  const [draft, setDraftState] = useState(() => readText(draftKey) ?? "");
  const [snapshot, setSnapshot] = useState<LeaderChatSnapshot | null>(null);
  const [sending, setSending] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [sendError, setSendError] = useState("");
  const [loadError, setLoadError] = useState("");
  const [copied, setCopied] = useState<string | null>(null);
  const [preview, setPreview] = useState<SourceLink | null>(null);
  const [shownCount, setShownCount] = useState(PAGE);
  const stickToBottom = useRef(true);
  const keepFromEnd = useRef<number | null>(null);
  const refocus = useRef(false);
  const alive = useMounted();
  const inflight = useRef<Promise<void> | null>(null);
  // The revision of the shown conversation: the backend leaves out unchanged items.
  const revision = useRef("");
  const list = useRef<HTMLDivElement>(null);
  const keeper = useScrollKeeper(list);
  const textarea = useRef<HTMLTextAreaElement>(null);
  const hintId = useId();

  const setDraft = (value: string) => {
    setDraftState(value);
    writeText(draftKey, value);
  };

  const load = useCallback((): Promise<void> => {
    if (inflight.current) return inflight.current;
    const request = leaderChatStore
      .getState()
      .snapshot(projectId, revision.current)
      .then(
        (answer) => {
          if (!alive.current) return;
          revision.current = answer.revision ?? "";
          setSnapshot((before) => nextSnapshot(before, answer));
          setLoadError("");
        },
        (failure: unknown) => {
          if (alive.current) setLoadError(errorText(failure));
        },
      )
      .finally(() => {
        inflight.current = null;
      });
    inflight.current = request;
    return request;
  }, [projectId, alive]);

  usePoll(load, POLL_MS);

  const items = snapshot?.items ?? [];
  const busy = snapshot?.busy ?? false;
  const tooLong = isTooLong(draft);
  const canSend =
    !disabled && snapshot !== null && draft.trim() !== "" && !tooLong && !sending && !snapshot.busy;

  useLayoutEffect(() => {
    const element = list.current;
    if (element && stickToBottom.current) element.scrollTop = element.scrollHeight;
  }, [items.length, busy]);


  useLayoutEffect(() => {
    const element = textarea.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(220, Math.max(60, element.scrollHeight))}px`;
  }, [draft]);

  useEffect(() => {
    if (!sending && refocus.current) {
      refocus.current = false;
      textarea.current?.focus();
    }
  }, [sending]);

  const send = async () => {
    if (!canSend) return;
    setSending(true);
    setSendError("");
    stickToBottom.current = true;
    try {
      await leaderChatStore.getState().send(projectId, draft.trim());
      setDraft("");
      await Promise.all([load(), teamStore.getState().refresh(projectId)]);
    } catch (failure) {
      if (alive.current) setSendError(errorText(failure));
    } finally {
      refocus.current = true;
      if (alive.current) setSending(false);
    }
  };

  const stop = async () => {
    if (stopping) return;
    setStopping(true);
    setSendError("");
    try {
      await leaderChatStore.getState().stop(projectId);
      await load();
    } catch (failure) {
      if (alive.current) setSendError(errorText(failure));
    } finally {
      if (alive.current) setStopping(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Escape" && busy) {
      event.preventDefault();
      void stop();
      return;
    }
    if (isSubmitKey(event, submitShortcut)) {
      event.preventDefault();
      void send();
    }
  };

  const onCopy = useCallback((message: ChatMessage) => {
    copyText(message.text).then(
      () => alive.current && setCopied(message.id),
      () => alive.current && setSendError("Could not copy the message."),
    );
  }, [alive]);

  const onFileLink = useCallback(
    (target: string) => {
      const link = parseFileLink(target, project.path);
      if (!link) {
        setSendError(OUTSIDE_LINK);
        return;
      }
      setSendError("");
      setPreview(link);
    },
    [project.path],
  );

  const showEarlier = () => {
    const element = list.current;
    if (element) keepFromEnd.current = element.scrollHeight - element.scrollTop;
    stickToBottom.current = false;
    setShownCount((n) => n + PAGE);
  };

  const onScroll = () => {
    const element = list.current;
    if (!element) return;
    stickToBottom.current = element.scrollHeight - element.scrollTop - element.clientHeight < STICK_DISTANCE;
  };

  const suggest = (text: string) => {
    setDraft(text);
    textarea.current?.focus();
  };

  const hidden = Math.max(0, items.length - shownCount);
  const shown = hidden > 0 ? items.slice(hidden) : items;
  let eagerLeft = EAGER_CHARS;
  const eagerTails = new Map<string, number>();
  for (let i = shown.length - 1; i >= 0 && eagerLeft > 0; i--) {
    const message = shown[i]!;
    eagerTails.set(message.id, eagerLeft);
    eagerLeft -= message.text.length;
  }

  // After "Show earlier messages" the visible ones stay where they were.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element || keepFromEnd.current === null) return;
    element.scrollTop = element.scrollHeight - keepFromEnd.current;
    keepFromEnd.current = null;
  }, [shown.length]);
  const errorLine = sendError || loadError;
  const enterToSend = submitShortcut === "enter";

  return (
    <section className="ws-leader-chat" aria-label="Leader conversation">
      <header className="ws-chat-head">
        <h2>
          <Bot size={15} aria-hidden="true" /> Conversation
        </h2>
        <div className="ws-chat-head-side">
          <span className="ws-chat-project" title={project.path}>
            <Folder size={13} aria-hidden="true" />
            {project.name}
          </span>
          <span className={clsx("ws-chat-state", busy && "is-working")}>{busy ? "Working" : "Ready"}</span>
        </div>
      </header>

      <ScrollKeeperContext.Provider value={keeper}>
      <div className="ws-chat-list" ref={list} onScroll={onScroll}>
        {snapshot === null ? (
          <p className="ws-muted ws-chat-loading">Loading conversation…</p>
        ) : items.length === 0 ? (
          <div className="ws-chat-welcome">
            <Bot size={28} aria-hidden="true" />
            <p className="ws-chat-eyebrow">YOUR LEAD AGENT</p>
            <h3>What should we build?</h3>
            <p className="ws-muted">
              Talk through the goal, shape a plan, and let your leader coordinate the team. Tasks and approvals stay
              beside the conversation.
            </p>
            <div className="ws-chat-suggestions">
              {SUGGESTIONS.map((text) => (
                <button key={text} type="button" className="ws-button" onClick={() => suggest(text)}>
                  {text}
                </button>
              ))}
            </div>
          </div>
        ) : (
          <>
            {hidden > 0 && (
              <button type="button" className="ws-button ws-chat-earlier" onClick={showEarlier}>
                Show earlier messages ({hidden})
              </button>
            )}
            {shown.map((message) => (
              <ChatMessageView
                key={message.id}
                message={message}
                eagerTail={eagerTails.get(message.id) ?? 0}
                copied={copied === message.id}
                onCopy={onCopy}
                onFileLink={onFileLink}
              />
            ))}
          </>
        )}
        {busy && (
          <p className="ws-chat-working" role="status">
            <span className="ws-chat-working-dot" aria-hidden="true" /> Leader is working…
          </p>
        )}
      </div>
      </ScrollKeeperContext.Provider>

      {errorLine !== "" && (
        <p role="alert" className="ws-chat-alert">
          {errorLine}
        </p>
      )}

      <form
        className="ws-chat-composer"
        onSubmit={(event) => {
          event.preventDefault();
          void send();
        }}
      >
        <p className="ws-chat-context" title={project.path}>
          <Folder size={12} aria-hidden="true" />
          <span className="ws-chat-context-name">{project.name}</span>
          <span className="ws-muted">Project context</span>
        </p>
        <textarea
          ref={textarea}
          aria-label="Message the team leader"
          aria-describedby={hintId}
          aria-invalid={tooLong}
          maxLength={MAX_MESSAGE_BYTES}
          placeholder={busy ? "Write your next message while the leader works…" : `Ask about ${project.name}, plan a task, or review changes…`}
          disabled={sending}
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <div className="ws-chat-tools">
          <ProviderLogo provider={provider} />
          {providerPicker}
          <div className="ws-chat-actions">
            <p id={hintId} className={clsx("ws-chat-hint", tooLong && "is-error")}>
              {tooLong ? (
                "Message is too long (16 KB maximum)."
              ) : (
                <>
                  <kbd>{enterToSend ? "Enter" : "Ctrl + Enter"}</kbd> to send · <kbd>{enterToSend ? "Shift + Enter" : "Enter"}</kbd>{" "}
                  for a new line
                </>
              )}
            </p>
            {busy && (
              <button type="button" className="ws-button" disabled={stopping} onClick={() => void stop()}>
                {stopping ? "Stopping…" : "Stop"}
              </button>
            )}
            <button
              type="submit"
              className="ws-button ws-button-primary"
              aria-label="Send message to leader"
              title="Send message"
              disabled={!canSend}
            >
              {sending ? (
                <>
                  <Loader2 className="spin" size={13} aria-hidden="true" /> Sending
                </>
              ) : (
                <>
                  <Send size={13} aria-hidden="true" /> Send
                </>
              )}
            </button>
          </div>
        </div>
      </form>

      {preview && <SourcePreview key={`${preview.path}:${preview.line}`} projectId={projectId} link={preview} onClose={() => setPreview(null)} />}
    </section>
  );
}

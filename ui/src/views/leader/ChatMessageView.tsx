import { Bot, Check, Copy } from "lucide-react";
import { memo, useContext, useMemo, useRef } from "react";
import { ScrollKeeperContext, useBuiltNearView } from "../../hooks/scrollKeeper";
import { estimateHeight } from "../../markdown/splitMarkdown";
import { ProviderLogo } from "../../components/ProviderLogo";
import { MarkdownView } from "../../markdown/MarkdownView";
import type { ChatMessage } from "../../shell";
import { ToolCallRow } from "./ToolCallRow";

export interface ChatMessageViewProps {
  message: ChatMessage;
  /** How many characters at the end of an answer are parsed at once. */
  eagerTail?: number;
  copied: boolean;
  onCopy: (message: ChatMessage) => void;
  onFileLink: (target: string) => void;
}

// Laying out a long plain text costs a few milliseconds: it waits until it is near the view.
const DEFERRED_TEXT = 2000;

function PlainText({ text, eager }: { text: string; eager: boolean }) {
  const keeper = useContext(ScrollKeeperContext);
  const box = useRef<HTMLParagraphElement>(null);
  const estimate = useMemo(() => estimateHeight(text), [text]);
  const built = useBuiltNearView(keeper, box, eager || text.length < DEFERRED_TEXT, estimate);
  return (
    <p ref={box} className="ws-chat-text selectable" style={built ? undefined : { height: estimate }}>
      {built ? text : null}
    </p>
  );
}

function isConfigWarning(message: ChatMessage): boolean {
  if (message.role === "warning") return true;
  return message.role === "error" && message.text.trimStart().startsWith("failed to parse hooks config");
}

function Body({ message, eagerTail, onFileLink }: Pick<ChatMessageViewProps, "message" | "eagerTail" | "onFileLink">) {
  if (message.role === "user") {
    return (
      <>
        <header className="ws-chat-author">
          <span className="ws-chat-avatar" aria-hidden="true">
            Y
          </span>
          <span className="ws-chat-name">You</span>
        </header>
        <PlainText text={message.text} eager={eagerTail !== undefined && eagerTail > 0} />
      </>
    );
  }
  if (message.role === "assistant") {
    return (
      <>
        <header className="ws-chat-author">
          <span className="ws-chat-avatar is-agent">
            <ProviderLogo provider={message.provider} />
          </span>
          <span className="ws-chat-name">Team leader</span>
          <span className="ws-chip">{message.provider}</span>
        </header>
        <MarkdownView
          source={message.text}
          className="ws-chat-markdown selectable"
          onFileLink={onFileLink}
          eagerTail={eagerTail}
        />
      </>
    );
  }
  if (message.role === "tool") return <ToolCallRow text={message.text} />;
  if (isConfigWarning(message)) {
    return (
      <details className="ws-chat-config-warning">
        <summary>CLI configuration warning</summary>
        <p className="ws-muted">CLI configuration details. The response below shows the turn’s outcome.</p>
        <pre className="selectable" tabIndex={0}>
          {message.text}
        </pre>
      </details>
    );
  }
  return (
    <>
      <header className="ws-chat-author">
        <span className="ws-chat-avatar is-agent">
          <Bot size={13} aria-hidden="true" />
        </span>
        <span className="ws-chat-name">{message.role === "error" ? "Could not complete response" : "Workspace"}</span>
      </header>
      <PlainText text={message.text} eager={eagerTail !== undefined && eagerTail > 0} />
    </>
  );
}

function ChatMessageViewImpl({ message, eagerTail, copied, onCopy, onFileLink }: ChatMessageViewProps) {
  return (
    <article className={`ws-chat-message ws-chat-${message.role}`}>
      <Body message={message} eagerTail={eagerTail} onFileLink={onFileLink} />
      <button
        type="button"
        className="ws-icon-button ws-chat-copy"
        aria-label={copied ? "Copied message" : "Copy message"}
        title={copied ? "Copied" : "Copy message"}
        onClick={() => onCopy(message)}
      >
        {copied ? <Check size={12} aria-hidden="true" /> : <Copy size={12} aria-hidden="true" />}
      </button>
    </article>
  );
}

// Each poll answers fresh objects; a message whose content is unchanged keeps its rendering,
// so long answers are not parsed as Markdown again every 900 ms.
export const ChatMessageView = memo(
  ChatMessageViewImpl,
  (a, b) =>
    a.copied === b.copied &&
    a.eagerTail === b.eagerTail &&
    a.onCopy === b.onCopy &&
    a.onFileLink === b.onFileLink &&
    a.message.id === b.message.id &&
    a.message.role === b.message.role &&
    a.message.text === b.message.text &&
    a.message.provider === b.message.provider,
);

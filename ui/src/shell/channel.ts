import { isChannelRegistered, registerChannel, unregisterChannel } from "./hooks";

let nextChannelId = 1;

/** The JSON form of a channel argument. */
export interface ChannelRef {
  $channel: number;
}

/**
 * A stream from the backend. Pass the channel itself as an argument value
 * (its JSON form is `{"$channel": id}`) or `channel.ref()`.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    registerChannel(this.id, (message) => this.onmessage(message as T));
  }

  ref(): ChannelRef {
    return { $channel: this.id };
  }

  toJSON(): ChannelRef {
    return this.ref();
  }

  get open(): boolean {
    return isChannelRegistered(this.id);
  }

  /** Stops delivery; later messages for this id are dropped. */
  close(): void {
    unregisterChannel(this.id);
  }
}

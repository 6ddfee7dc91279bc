/* An ALSA playback card for tests: it takes every block at once into a file and, after a given number
 * of blocks, reports one underrun, as a card does whose buffer ran dry. Loaded by ALSA as
 * "pcm_type.tlkxrun" with the settings `file` and `xrun_after`. */
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

/* State of one opened card: hw counts frames taken since the last prepare, blocks counts transfer
   calls since open and is never reset, and xrunAfter is the block count that triggers the single
   underrun, 0 meaning none. */
typedef struct {
  snd_pcm_ioplug_t io;
  FILE* out;
  snd_pcm_uframes_t hw;
  long blocks;
  long xrunAfter;
} tlk_xrun_card;

/* Start and stop do nothing, because the card has no clock of its own. */
static int tlk_start(snd_pcm_ioplug_t* io) {
  (void)io;
  return 0;
}

static int tlk_stop(snd_pcm_ioplug_t* io) {
  (void)io;
  return 0;
}

static int tlk_prepare(snd_pcm_ioplug_t* io) {
  ((tlk_xrun_card*)io->private_data)->hw = 0;
  return 0;
}

static snd_pcm_sframes_t tlk_pointer(snd_pcm_ioplug_t* io) {
  tlk_xrun_card* card = io->private_data;
  /* With xrun_after 5, the first position query after the fifth transfer reports -EPIPE once;
     clearing xrunAfter makes every later query report a position. */
  if (card->xrunAfter > 0 && card->blocks >= card->xrunAfter) {
    card->xrunAfter = 0;
    return -EPIPE;
  }
  /* hw grows by every frame written, so the card always seems to have played all of it and leaves
     the whole buffer free. */
  return (snd_pcm_sframes_t)(card->hw % io->buffer_size);
}

static snd_pcm_sframes_t tlk_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                      snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  tlk_xrun_card* card = io->private_data;
  /* first and step are given in bits, hence the division by 8; for a single S16 channel the step
     is 16 bits, 2 bytes per frame. */
  const char* first = (const char*)areas[0].addr + (areas[0].first + areas[0].step * offset) / 8;
  fwrite(first, 2, size, card->out);
  /* Flushing each block lets the test read xrun.raw while the device is still open. */
  fflush(card->out);
  card->hw += size;
  ++card->blocks;
  return (snd_pcm_sframes_t)size;
}

static int tlk_close(snd_pcm_ioplug_t* io) {
  /* Releases what the open function acquired: the output file, the eventfd and the card itself. */
  tlk_xrun_card* card = io->private_data;
  fclose(card->out);
  close(io->poll_fd);
  free(card);
  return 0;
}

/* Callbacks not named here stay null. */
static const snd_pcm_ioplug_callback_t tlk_callbacks = {
    .start = tlk_start,
    .stop = tlk_stop,
    .pointer = tlk_pointer,
    .transfer = tlk_transfer,
    .prepare = tlk_prepare,
    .close = tlk_close,
};

SND_PCM_PLUGIN_DEFINE_FUNC(tlkxrun) {
  const char* file = NULL;
  long xrunAfter = 0;
  snd_config_iterator_t i, next;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t* entry = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(entry, &id) < 0) continue;
    /* Standard keys are skipped; any other key, or file or xrun_after with a value of the wrong
       type, fails the open with -EINVAL. */
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
    if (!strcmp(id, "file") && snd_config_get_string(entry, &file) == 0) continue;
    if (!strcmp(id, "xrun_after") && snd_config_get_integer(entry, &xrunAfter) == 0) continue;
    return -EINVAL;
  }
  /* Playback only, and file is required; xrun_after defaults to 0, which means the card never
     underruns. */
  if (stream != SND_PCM_STREAM_PLAYBACK || !file) return -EINVAL;

  tlk_xrun_card* card = calloc(1, sizeof *card);
  if (!card) return -ENOMEM;
  /* "wb" truncates the file on every open. */
  card->out = fopen(file, "wb");
  card->xrunAfter = xrunAfter;
  if (!card->out) {
    free(card);
    return -errno;
  }
  card->io.version = SND_PCM_IOPLUG_VERSION;
  card->io.name = "tlk xrun card";
  card->io.callback = &tlk_callbacks;
  card->io.private_data = card;
  /* Always ready: the card takes every block at once. */
  card->io.poll_fd = eventfd(1, 0);
  card->io.poll_events = POLLOUT;
  int err = snd_pcm_ioplug_create(&card->io, name, stream, mode);
  /* Until snd_pcm_ioplug_create succeeds the open function releases its own resources; after that
     tlk_close does. */
  if (err < 0) {
    fclose(card->out);
    close(card->io.poll_fd);
    free(card);
    return err;
  }
  /* Interleaved, signed 16-bit little-endian mono is the only layout, which the 2-bytes-per-frame
     write in tlk_transfer relies on. */
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
  snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
  snd_pcm_ioplug_set_param_list(&card->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
  snd_pcm_ioplug_set_param_minmax(&card->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
  *pcmp = card->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(tlkxrun);

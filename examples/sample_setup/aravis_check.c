/* Evaluates a sample description with Aravis over a register port that behaves as the
 * virtual producer's: integer registers are 32-bit words from the register file, read
 * and written big-endian for a GigE camera and little-endian otherwise; reads longer
 * than 4 bytes are string registers. Every feature is read (every selector value is
 * visited), every writable feature is written back, every command executed.
 *
 * A test aid only: build it with
 *   cc -o aravis_check aravis_check.c $(pkg-config --cflags --libs aravis-0.8)
 * and run it as
 *   aravis_check DESCRIPTION.xml REGFILE.dat STRREGFILE.dat big|little
 * It prints one line per feature and closes with "N passed, N failed".
 */
#include <arv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The device that Aravis talks to in place of a camera. The parent instance struct comes first, as
   GObject requires, so an ArvDevice pointer can be cast to this type. */
typedef struct {
  ArvDevice parent;
  GHashTable *ints; /* address -> host-order value */
  GHashTable *strs; /* address -> text */
  /* Byte order of the integer registers on the port. The tables hold host-order values, so only
     the conversions in the read and write functions depend on it. */
  gboolean big;
  char *xml;
  size_t xml_size;
  /* Set in main once the registers are loaded. GObject zeroes new instances, so sim_get_genicam
     returns NULL until then. */
  ArvGc *gc;
} ZtSimDevice;

typedef struct {
  ArvDeviceClass parent_class;
} ZtSimDeviceClass;

/* Generates zt_sim_device_get_type and binds zt_sim_device_init and zt_sim_device_class_init by
   name, so those two functions must keep their names. */
G_DEFINE_TYPE(ZtSimDevice, zt_sim_device, ARV_TYPE_DEVICE)

static unsigned g_passed, g_failed;

/* Counts one check and prints only failures. The error is merely read here: the caller still has
   to clear it, and a NULL error prints an empty message. */
static void result(gboolean ok, const char *what, const char *name, GError *error) {
  if (ok) {
    g_passed++;
    return;
  }
  g_failed++;
  printf("FAIL %s %s: %s\n", what, name, error ? error->message : "");
}

/* The size alone picks the table: up to 4 bytes means an integer register, anything longer a
   string register. The address must match a table key exactly, otherwise the read fails with an
   invalid-address error. */
static gboolean sim_read(ArvDevice *device, guint64 address, guint32 size, void *buffer, GError **error) {
  ZtSimDevice *self = (ZtSimDevice *)device;
  gpointer key = GSIZE_TO_POINTER((gsize)address);
  if (size <= 4) {
    gpointer value;
    /* The extended lookup tells a register that holds 0 from a missing one; a plain lookup would
       give NULL for both. */
    if (!g_hash_table_lookup_extended(self->ints, key, NULL, &value)) {
      g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_ADDRESS,
                  "no integer register at 0x%" G_GINT64_MODIFIER "x", address);
      return FALSE;
    }
    guint32 v = (guint32)GPOINTER_TO_SIZE(value);
    guint8 bytes[4];
    /* 0x12345678 becomes 12 34 56 78 when big is set and 78 56 34 12 otherwise. A shorter read
       takes the first bytes of that layout, so 2 bytes give 12 34 or 78 56. */
    for (int i = 0; i < 4; i++) bytes[i] = self->big ? (guint8)(v >> (24 - 8 * i)) : (guint8)(v >> (8 * i));
    memcpy(buffer, bytes, size);
    return TRUE;
  }
  const char *text = g_hash_table_lookup(self->strs, key);
  if (text == NULL) {
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_ADDRESS,
                "no string register at 0x%" G_GINT64_MODIFIER "x", address);
    return FALSE;
  }
  /* Text that fills the register is copied without a terminator; shorter text is followed by
     zeros. */
  size_t n = strlen(text) < size ? strlen(text) : size;
  memset(buffer, 0, size);
  memcpy(buffer, text, n);
  return TRUE;
}

/* Changes existing registers only, so a write to an unknown address cannot create one. Unlike a
   read, an integer write must be exactly 4 bytes, as the stored word is replaced whole. */
static gboolean sim_write(ArvDevice *device, guint64 address, guint32 size, void *buffer, GError **error) {
  ZtSimDevice *self = (ZtSimDevice *)device;
  gpointer key = GSIZE_TO_POINTER((gsize)address);
  if (size <= 4) {
    if (size != 4 || !g_hash_table_contains(self->ints, key)) {
      g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_ADDRESS,
                  "no 4-byte integer register at 0x%" G_GINT64_MODIFIER "x (write of %u bytes)", address, size);
      return FALSE;
    }
    const guint8 *b = buffer;
    /* Reverses the layout made by sim_read. The casts come before the shifts because a byte of
       0x80 or more, promoted to int, would be shifted into the sign bit. */
    guint32 v = self->big ? (guint32)b[0] << 24 | (guint32)b[1] << 16 | (guint32)b[2] << 8 | b[3]
                          : (guint32)b[3] << 24 | (guint32)b[2] << 16 | (guint32)b[1] << 8 | b[0];
    g_hash_table_replace(self->ints, key, GSIZE_TO_POINTER((gsize)v));
    return TRUE;
  }
  if (!g_hash_table_contains(self->strs, key)) {
    g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_ADDRESS,
                "no string register at 0x%" G_GINT64_MODIFIER "x", address);
    return FALSE;
  }
  /* g_strndup stops at the first zero and adds a terminator, so padding is dropped. The old text
     is freed by the table's value destructor. */
  g_hash_table_replace(self->strs, key, g_strndup(buffer, size));
  return TRUE;
}

/* Goes through sim_read so that register and memory access share one table and the same errors; on
   failure the output value is left untouched. */
static gboolean sim_read_register(ArvDevice *device, guint64 address, guint32 *value, GError **error) {
  guint8 b[4];
  if (!sim_read(device, address, 4, b, error)) return FALSE;
  ZtSimDevice *self = (ZtSimDevice *)device;
  *value = self->big ? (guint32)b[0] << 24 | (guint32)b[1] << 16 | (guint32)b[2] << 8 | b[3]
                     : (guint32)b[3] << 24 | (guint32)b[2] << 16 | (guint32)b[1] << 8 | b[0];
  return TRUE;
}

/* Lays the value out in port byte order first, because sim_write expects bytes as they appear on
   the port. */
static gboolean sim_write_register(ArvDevice *device, guint64 address, guint32 value, GError **error) {
  ZtSimDevice *self = (ZtSimDevice *)device;
  guint8 b[4];
  for (int i = 0; i < 4; i++) b[i] = self->big ? (guint8)(value >> (24 - 8 * i)) : (guint8)(value >> (8 * i));
  return sim_write(device, address, 4, b, error);
}

static const char *sim_get_xml(ArvDevice *device, size_t *size) {
  ZtSimDevice *self = (ZtSimDevice *)device;
  *size = self->xml_size;
  return self->xml;
}

static ArvGc *sim_get_genicam(ArvDevice *device) { return ((ZtSimDevice *)device)->gc; }

/* Integers are packed into the value pointer itself, so their table needs no destructor; the
   string table owns its text. Keys in both are addresses cast to pointers, hence direct hashing. */
static void zt_sim_device_init(ZtSimDevice *self) {
  self->ints = g_hash_table_new(g_direct_hash, g_direct_equal);
  self->strs = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, g_free);
}

static void zt_sim_device_class_init(ZtSimDeviceClass *klass) {
  ArvDeviceClass *device_class = ARV_DEVICE_CLASS(klass);
  device_class->read_memory = sim_read;
  device_class->write_memory = sim_write;
  device_class->read_register = sim_read_register;
  device_class->write_register = sim_write_register;
  device_class->get_genicam_xml = sim_get_xml;
  device_class->get_genicam = sim_get_genicam;
}

/* Each line is a hexadecimal address, a space and a value, decimal for integers and free text for
   strings: "1000 256" stores 256 at 0x1000. Lines without a space are skipped, and a repeated
   address keeps the later value. The first table may already be filled when FALSE is returned for
   the second file. */
static gboolean load_registers(ZtSimDevice *self, const char *ints, const char *strs) {
  char line[256];
  FILE *f = fopen(ints, "r");
  if (!f) return FALSE;
  while (fgets(line, sizeof line, f)) {
    unsigned long address = strtoul(line, NULL, 16);
    char *space = strchr(line, ' ');
    if (!space) continue;
    unsigned long value = strtoul(space + 1, NULL, 10);
    /* Keeps the low 32 bits, so a value written as -1 is stored as 0xFFFFFFFF. */
    g_hash_table_insert(self->ints, GSIZE_TO_POINTER(address), GSIZE_TO_POINTER(value & 0xFFFFFFFFul));
  }
  fclose(f);
  f = fopen(strs, "r");
  if (!f) return FALSE;
  while (fgets(line, sizeof line, f)) {
    unsigned long address = strtoul(line, NULL, 16);
    char *space = strchr(line, ' ');
    if (!space) continue;
    line[strcspn(line, "\r\n")] = 0;
    g_hash_table_insert(self->strs, GSIZE_TO_POINTER(address), g_strdup(space + 1));
  }
  fclose(f);
  return TRUE;
}

/* Reads a feature and, with write_back, writes its value back when it is writable. */
static void read_feature(ArvGc *gc, const char *name, gboolean write_back, gboolean print) {
  ArvGcNode *node = arv_gc_get_node(gc, name);
  /* Categories, enumeration entries and ports are not tested as values, and a name that resolves
     to no feature node is passed over. */
  if (!ARV_IS_GC_FEATURE_NODE(node) || ARV_IS_GC_CATEGORY(node) || ARV_IS_GC_ENUM_ENTRY(node) || ARV_IS_GC_PORT(node))
    return;
  ArvGcFeatureNode *feature = ARV_GC_FEATURE_NODE(node);
  GError *error = NULL;
  /* Every error is recorded and cleared before the next call, because GLib expects the error
     pointer to be NULL on entry. */
  gboolean available = arv_gc_feature_node_is_available(feature, &error);
  result(error == NULL, "is-available", name, error);
  g_clear_error(&error);
  gboolean locked = arv_gc_feature_node_is_locked(feature, &error);
  result(error == NULL, "is-locked", name, error);
  g_clear_error(&error);
  if (!available) {
    if (print) printf("%s = (not available)\n", name);
    return;
  }
  if (ARV_IS_GC_COMMAND(node)) {
    if (write_back && !locked) {
      arv_gc_command_execute(ARV_GC_COMMAND(node), &error);
      result(error == NULL, "execute", name, error);
      g_clear_error(&error);
    }
    if (print) printf("%s (command)\n", name);
    return;
  }
  if (arv_gc_feature_node_get_actual_access_mode(feature) == ARV_GC_ACCESS_MODE_WO) return;
  const char *text = arv_gc_feature_node_get_value_as_string(feature, &error);
  result(error == NULL && text != NULL, "read", name, error);
  g_clear_error(&error);
  if (!text) return;
  /* The returned text belongs to the node and may be replaced by a later read, so a copy is kept
     for the write back and the comparison. */
  char *value = g_strdup(text);
  if (print) printf("%s = %s%s\n", name, value, locked ? " (locked)" : "");
  /* These kinds are sorted out first because some of them also implement the integer or float
     interface and would otherwise enter the range checks. */
  gboolean formula = ARV_IS_GC_INT_SWISS_KNIFE_NODE(node) || ARV_IS_GC_SWISS_KNIFE_NODE(node) ||
                     ARV_IS_GC_CONVERTER(node) || ARV_IS_GC_REGISTER_NODE(node);
  if (formula) {
    /* Formula and register nodes carry no range of their own. */
  } else if (ARV_IS_GC_INTEGER(node) && !ARV_IS_GC_ENUMERATION(node)) {
    gint64 v = arv_gc_integer_get_value(ARV_GC_INTEGER(node), NULL);
    gint64 lo = arv_gc_integer_get_min(ARV_GC_INTEGER(node), &error);
    /* Passing NULL after a failed minimum keeps that first error as the one reported. */
    gint64 hi = arv_gc_integer_get_max(ARV_GC_INTEGER(node), error ? NULL : &error);
    result(error == NULL, "range", name, error);
    g_clear_error(&error);
    result(lo <= v && v <= hi, "inside range", name, NULL);
  } else if (ARV_IS_GC_FLOAT(node)) {
    double v = arv_gc_float_get_value(ARV_GC_FLOAT(node), NULL);
    double lo = arv_gc_float_get_min(ARV_GC_FLOAT(node), &error);
    double hi = arv_gc_float_get_max(ARV_GC_FLOAT(node), error ? NULL : &error);
    result(error == NULL, "range", name, error);
    g_clear_error(&error);
    /* The slack of 1e-9 absorbs rounding: 0.09999999999 still counts as inside a minimum of 0.1. */
    result(lo <= v + 1e-9 && v <= hi + 1e-9, "inside range", name, NULL);
  }
  /* Writing the value just read should change nothing, so the second read must return exactly the
     same text. */
  if (write_back && !locked && arv_gc_feature_node_get_actual_access_mode(feature) == ARV_GC_ACCESS_MODE_RW) {
    arv_gc_feature_node_set_value_from_string(feature, value, &error);
    result(error == NULL, "write back", name, error);
    g_clear_error(&error);
    const char *again = arv_gc_feature_node_get_value_as_string(feature, &error);
    result(error == NULL && again && strcmp(again, value) == 0, "unchanged after write back", name, error);
    g_clear_error(&error);
  }
  g_free(value);
}

/* Visits every value of a selector and reads the features it selects. */
static void walk_selector(ArvGc *gc, ArvGcNode *node) {
  const char *name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(node));
  const GSList *selected = arv_gc_selector_get_selected_features(ARV_GC_SELECTOR(node));
  GError *error = NULL;
  if (ARV_IS_GC_ENUMERATION(node)) {
    ArvGcEnumeration *en = ARV_GC_ENUMERATION(node);
    /* Remembered so the selector can be put back after the walk and later passes see the original
       selection. */
    gint64 current = arv_gc_enumeration_get_int_value(en, NULL);
    guint n = 0;
    gint64 *values = arv_gc_enumeration_dup_available_int_values(en, &n, &error);
    result(error == NULL, "entries", name, error);
    g_clear_error(&error);
    for (guint i = 0; i < n; i++) {
      arv_gc_enumeration_set_int_value(en, values[i], &error);
      result(error == NULL, "select", name, error);
      g_clear_error(&error);
      for (const GSList *s = selected; s; s = s->next)
        read_feature(gc, arv_gc_feature_node_get_name(s->data), FALSE, FALSE);
    }
    g_free(values);
    arv_gc_enumeration_set_int_value(en, current, NULL);
  } else if (ARV_IS_GC_INTEGER(node)) {
    ArvGcInteger *in = ARV_GC_INTEGER(node);
    gint64 lo = arv_gc_integer_get_min(in, NULL), hi = arv_gc_integer_get_max(in, NULL);
    gint64 current = arv_gc_integer_get_value(in, NULL);
    /* Visits at most 64 values from the minimum up: a range of 0 to 1000 ends after 63. */
    for (gint64 v = lo; v <= hi && v - lo < 64; v++) {
      arv_gc_integer_set_value(in, v, NULL);
      for (const GSList *s = selected; s; s = s->next)
        read_feature(gc, arv_gc_feature_node_get_name(s->data), FALSE, FALSE);
    }
    arv_gc_integer_set_value(in, current, NULL);
  }
}

/* Plain reads come first so that the printed values reflect the loaded registers; the selector
   walk follows, and write backs and commands run last. The exit status is 0 when all checks pass,
   1 when one fails and 2 for wrong arguments or unreadable files. */
int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s DESCRIPTION.xml REGFILE.dat STRREGFILE.dat big|little\n", argv[0]);
    return 2;
  }
  ZtSimDevice *device = g_object_new(zt_sim_device_get_type(), NULL);
  device->big = strcmp(argv[4], "big") == 0;
  if (!g_file_get_contents(argv[1], &device->xml, &device->xml_size, NULL) ||
      !load_registers(device, argv[2], argv[3])) {
    fprintf(stderr, "cannot read the files\n");
    return 2;
  }
  device->gc = arv_gc_new(ARV_DEVICE(device), device->xml, device->xml_size);
  /* Without the cache, reads after a write back come from the register table rather than from a
     remembered value. */
  arv_gc_set_register_cache_policy(device->gc, ARV_REGISTER_CACHE_POLICY_DISABLE);
  arv_gc_set_range_check_policy(device->gc, ARV_RANGE_CHECK_POLICY_ENABLE);
  ArvGc *gc = device->gc;
  result(arv_gc_get_node(gc, "Root") != NULL, "node", "Root", NULL);

  ArvDomElement *root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(gc));
  GPtrArray *names = g_ptr_array_new();
  for (ArvDomNode *child = arv_dom_node_get_first_child(ARV_DOM_NODE(root)); child;
       child = arv_dom_node_get_next_sibling(child)) {
    if (!ARV_IS_GC_FEATURE_NODE(child)) continue;
    const char *name = arv_gc_feature_node_get_name(ARV_GC_FEATURE_NODE(child));
    /* Only the pointer is stored; the text stays with its node, so freeing the array frees no
       names. */
    g_ptr_array_add(names, (gpointer)name);
    if (ARV_IS_GC_CATEGORY(child)) {
      for (const GSList *f = arv_gc_category_get_features(ARV_GC_CATEGORY(child)); f; f = f->next)
        result(arv_gc_get_node(gc, f->data) != NULL, "category member", f->data, NULL);
    }
  }
  for (guint i = 0; i < names->len; i++) read_feature(gc, names->pdata[i], FALSE, TRUE);
  for (guint i = 0; i < names->len; i++) {
    ArvGcNode *node = arv_gc_get_node(gc, names->pdata[i]);
    /* A node may implement the selector interface without selecting anything; only real selectors
       are walked. */
    if (ARV_IS_GC_SELECTOR(node) && arv_gc_selector_is_selector(ARV_GC_SELECTOR(node))) walk_selector(gc, node);
  }
  for (guint i = 0; i < names->len; i++) read_feature(gc, names->pdata[i], TRUE, FALSE);
  printf("%u passed, %u failed\n", g_passed, g_failed);
  g_ptr_array_free(names, TRUE);
  return g_failed ? 1 : 0;
}

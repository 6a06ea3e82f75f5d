#!/usr/bin/env python3
"""Writes the INI files, GenICam descriptions and register files of the sample setup.

Run it from anywhere; it rewrites the files under VirtualCamera/ and VirtualFrameGrabber/
beside it (the images are made by make_images.py). The device identities live in
setup_model.py.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from setup_model import (CAMERAS, CHUNK_TRAILER_ROOM, GRABBER, PFNC, SCAN3D_DEFAULT_MODE,  # noqa: E402
                         SCAN3D_MODES, TL_CXP, TL_GIGE, TL_USB3, VENDOR, Description)

HERE = os.path.dirname(os.path.abspath(__file__))

OFF_ONCE_CONTINUOUS = [("Off", 0, "The automatic function is off."),
                       ("Once", 1, "The value is adjusted once, then the function turns itself off."),
                       ("Continuous", 2, "The value is adjusted all the time.")]

CXP_LINK_CONFIGS = [("CXP1_X1", 0x00010028), ("CXP2_X1", 0x00010030), ("CXP3_X1", 0x00010038),
                    ("CXP5_X1", 0x00010040), ("CXP6_X1", 0x00010048)]
CXP_ENTRIES = [(name, value, f"{name[:-3].replace('CXP', 'CXP-')} bit rate, one connection.")
               for name, value in CXP_LINK_CONFIGS]

# Texts of the pixel-format entries.
FORMAT_TIPS = {
    "Mono8": "8 bits per pixel, monochrome.",
    "Mono10": "10 bits per pixel in 16, monochrome, little-endian.",
    "Mono12": "12 bits per pixel in 16, monochrome, little-endian.",
    "BayerRG8": "8 bits per pixel, Bayer mosaic starting with red, green on the first row.",
    "RGB8": "24 bits per pixel, red, green and blue bytes.",
    "Coord3D_C16": "16-bit range (C coordinate) per pixel.",
    "Coord3D_ABC16": "Three 16-bit coordinates (A, B, C) per point.",
}


# ---------------------------------------------------------------------------------------
# Camera descriptions
# ---------------------------------------------------------------------------------------

def identity_layout(cam):
    """Addresses and field sizes of the identity strings by transport-layer type."""
    if cam["tltype"] == TL_GIGE:
        return {"vendor": (0x48, 32), "model": (0x68, 32), "version": (0x88, 32),
                "info": (0xA8, 48), "serial": (0xD8, 16), "user": (0xE8, 16)}
    if cam["tltype"] == TL_USB3:
        return {"vendor": (0x4, 64), "model": (0x44, 64), "family": (0x84, 64),
                "version": (0xC4, 64), "info": (0x104, 64), "serial": (0x144, 64),
                "user": (0x184, 64)}
    return {"vendor": (0x2000, 32), "model": (0x2020, 32), "info": (0x2040, 48),
            "version": (0x2070, 32), "serial": (0x20B0, 16), "user": (0x20C0, 16)}


def device_control(d, cam):
    gige, usb, cxp = cam["tltype"] == TL_GIGE, cam["tltype"] == TL_USB3, cam["tltype"] == TL_CXP
    ids = identity_layout(cam)
    features = ["DeviceType", "DeviceScanType", "DeviceVendorName", "DeviceModelName"]
    if usb:
        features.append("DeviceFamilyName")
    features += ["DeviceManufacturerInfo", "DeviceVersion", "DeviceFirmwareVersion",
                 "DeviceSerialNumber", "DeviceUserID", "DeviceSFNCVersionMajor",
                 "DeviceSFNCVersionMinor", "DeviceSFNCVersionSubMinor", "DeviceTLType",
                 "DeviceTLVersionMajor", "DeviceTLVersionMinor"]
    if usb:
        features += ["DeviceGenCPVersionMajor", "DeviceGenCPVersionMinor"]
    features += ["DeviceRegistersEndianness", "DeviceCharacterSet", "DeviceIndicatorMode",
                 "DeviceLinkSelector", "DeviceLinkSpeed", "DeviceLinkThroughputLimitMode",
                 "DeviceLinkThroughputLimit"]
    if gige or usb:
        features.append("DeviceLinkHeartbeatTimeout")
    if usb:
        features.append("DeviceLinkCommandTimeout")
    features += ["DeviceStreamChannelCount", "DeviceTemperatureSelector", "DeviceTemperature",
                 "DeviceReset", "TimestampLatch", "TimestampLatchValue"]
    if not usb:
        features.append("TimestampReset")
    else:
        features.append("TimestampIncrement")
    d.category("DeviceControl", features, "Information about the device and its general control.",
               "Device Control")

    d.comment("DeviceControl")
    d.integer("DeviceTypeValue", value=0, ns=None, visibility="Invisible", imposed="RO",
              tooltip="Fixed value of DeviceType.")
    d.enumeration("DeviceType", [("Transmitter", 0, "The device sends image data.")],
                  "DeviceTypeValue", tooltip="Returns the type of the device.",
                  display="Device Type", visibility="Expert")
    d.int_reg("DeviceScanTypeReg", 0x30004, 0, access="RO")
    d.enumeration("DeviceScanType", [("Areascan", 0, "2D sensor."), ("Linescan", 1, "1D sensor.")],
                  "DeviceScanTypeReg", tooltip="Scan type of the sensor.",
                  display="Device Scan Type", visibility="Expert")

    def ident(feature, key, value, display, tooltip, access="RO"):
        address, length = ids[key]
        d.string_reg(feature, address, length, value, access=access, display=display,
                     tooltip=tooltip)

    ident("DeviceVendorName", "vendor", VENDOR, "Vendor Name", "Name of the manufacturer of the device.")
    ident("DeviceModelName", "model", cam["model"], "Model Name", "Model of the device.")
    if usb:
        ident("DeviceFamilyName", "family", cam["family"], "Family Name", "Product family of the device.")
    ident("DeviceManufacturerInfo", "info", cam["info"], "Manufacturer Info",
          "Further information from the manufacturer about the device.")
    ident("DeviceVersion", "version", cam["version"], "Device Version", "Version of the device.")
    d.string_reg("DeviceFirmwareVersion", 0x30300, 32, cam["firmware"], display="Firmware Version",
                 tooltip="Version of the firmware in the device.")
    ident("DeviceSerialNumber", "serial", cam["serial"], "Serial Number", "Serial number of the device.")
    ident("DeviceUserID", "user", cam["user_name"], "User ID",
          "User-programmable name of the device; it is kept across power cycles.", access="RW")

    for suffix, value in (("Major", 2), ("Minor", 5), ("SubMinor", 0)):
        d.integer(f"DeviceSFNCVersion{suffix}", value=value, imposed="RO", visibility="Expert",
                  display=f"SFNC Version {suffix}",
                  tooltip=f"{suffix} version of the feature naming convention the description follows.")

    tl_name = {TL_GIGE: "GigEVision", TL_USB3: "USB3Vision", TL_CXP: "CoaXPress"}[cam["tltype"]]
    d.integer("DeviceTLTypeValue", value=cam["tltype"], ns=None, visibility="Invisible", imposed="RO",
              tooltip="Fixed value of DeviceTLType.")
    d.enumeration("DeviceTLType", [(tl_name, cam["tltype"], "Transport layer of the device.")],
                  "DeviceTLTypeValue", tooltip="Transport layer type of the device.",
                  display="Device TL Type", visibility="Expert")

    if gige:
        tl_major, tl_minor = "GevVersionMajorReg", "GevVersionMinorReg"
    elif usb:
        tl_major, tl_minor = "U3VVersionMajorReg", "U3VVersionMinorReg"
    else:
        tl_major, tl_minor = "RevisionMajorReg", "RevisionMinorReg"
    d.integer("DeviceTLVersionMajor", tl_major, visibility="Expert", display="TL Version Major",
              tooltip="Major version of the transport layer standard the device follows.")
    d.integer("DeviceTLVersionMinor", tl_minor, visibility="Expert", display="TL Version Minor",
              tooltip="Minor version of the transport layer standard the device follows.")

    d.integer("DeviceRegistersEndiannessValue", value=1 if gige else 0, ns=None,
              visibility="Invisible", imposed="RO", tooltip="Fixed value of DeviceRegistersEndianness.")
    d.enumeration("DeviceRegistersEndianness",
                  [("Little", 0, "Registers are little-endian."), ("Big", 1, "Registers are big-endian.")],
                  "DeviceRegistersEndiannessValue", visibility="Guru", display="Registers Endianness",
                  tooltip="Byte order of the device registers.")
    d.integer("DeviceCharacterSetValue", value=1, ns=None, visibility="Invisible", imposed="RO",
              tooltip="Fixed value of DeviceCharacterSet.")
    d.enumeration("DeviceCharacterSet", [("UTF8", 1, "Strings are UTF-8."), ("ASCII", 2, "Strings are ASCII.")],
                  "DeviceCharacterSetValue", visibility="Guru", display="Character Set",
                  tooltip="Character set of the device's string registers.")
    d.int_reg("DeviceIndicatorModeReg", 0x30008, 1)
    d.enumeration("DeviceIndicatorMode",
                  [("Inactive", 0, "The status LED is off."), ("Active", 1, "The status LED shows the device state."),
                   ("ErrorStatus", 2, "The status LED shows errors only.")],
                  "DeviceIndicatorModeReg", visibility="Expert", display="Indicator Mode",
                  tooltip="Behaviour of the status LED of the device.")

    link_selected = ["DeviceLinkSpeed", "DeviceLinkThroughputLimitMode", "DeviceLinkThroughputLimit"]
    if gige or usb:
        link_selected.append("DeviceLinkHeartbeatTimeout")
    if usb:
        link_selected.append("DeviceLinkCommandTimeout")
    d.integer("DeviceLinkSelector", value=0, minimum=0, maximum=0, selected=link_selected,
              visibility="Expert", display="Link Selector", tooltip="Selects the link of the device to control.")
    d.int_reg("DeviceLinkSpeedReg", 0x30020, cam["link_speed"], access="RO")
    d.integer("DeviceLinkSpeed", "DeviceLinkSpeedReg", unit="Bps", visibility="Expert", display="Link Speed",
              tooltip="Speed of transmission negotiated on the selected link.")
    d.int_reg("DeviceLinkThroughputLimitModeReg", 0x30024, 0)
    d.enumeration("DeviceLinkThroughputLimitMode",
                  [("Off", 0, "The link bandwidth is not limited."), ("On", 1, "The link bandwidth is limited.")],
                  "DeviceLinkThroughputLimitModeReg", visibility="Expert", display="Link Throughput Limit Mode",
                  tooltip="Controls whether the bandwidth of the link is limited.")
    d.int_reg("DeviceLinkThroughputLimitReg", 0x30028, cam["link_speed"] // 1000, unit="kBps",
              invalidators=["DeviceLinkThroughputLimitModeReg"])
    d.int_converter("DeviceLinkThroughputLimitConv", "DeviceLinkThroughputLimitReg", "FROM / 1000", "TO * 1000")
    d.int_swiss_knife("DeviceLinkThroughputLimitLocked", "MODE = 0",
                      [("MODE", "DeviceLinkThroughputLimitModeReg")],
                      tooltip="DeviceLinkThroughputLimit is locked while the limit is off.")
    d.integer("DeviceLinkThroughputLimit", "DeviceLinkThroughputLimitConv", minimum=1000000,
              maximum=cam["link_speed"], inc=1000, unit="Bps", visibility="Expert",
              locked="DeviceLinkThroughputLimitLocked", display="Link Throughput Limit",
              tooltip="Maximum bandwidth of data that the device sends on the link.")
    if gige or usb:
        d.converter("DeviceLinkHeartbeatTimeoutConv", "GevHeartbeatTimeoutReg" if gige else "U3VHeartbeatTimeoutReg",
                    "ROUND(FROM / 1000)", "TO * 1000")
        d.float("DeviceLinkHeartbeatTimeout", "DeviceLinkHeartbeatTimeoutConv", minimum=500000.0,
                maximum=60000000.0, unit="us", visibility="Guru", display="Link Heartbeat Timeout",
                tooltip="Time after which the device drops control when the host sends no heartbeat.")
    if usb:
        d.converter("DeviceLinkCommandTimeoutConv", "U3VMaximumResponseTimeReg", "ROUND(FROM / 1000)", "TO * 1000")
        d.float("DeviceLinkCommandTimeout", "DeviceLinkCommandTimeoutConv", minimum=0.0, maximum=1000000.0,
                unit="us", visibility="Guru", imposed="RO", display="Link Command Timeout",
                tooltip="Longest time the device takes to answer a command.")
    if gige:
        d.integer("DeviceStreamChannelCount", "GevStreamChannelCountReg", visibility="Expert",
                  display="Stream Channel Count", tooltip="Number of stream channels of the device.")
    elif usb:
        d.integer("DeviceStreamChannelCount", "U3VStreamChannelCountReg", visibility="Expert",
                  display="Stream Channel Count", tooltip="Number of stream channels of the device.")
    else:
        d.integer("DeviceStreamChannelCount", value=1, imposed="RO", visibility="Expert",
                  display="Stream Channel Count", tooltip="Number of stream channels of the device.")

    d.int_reg("DeviceTemperatureSelectorReg", 0x30010, 0)
    d.enumeration("DeviceTemperatureSelector",
                  [("Sensor", 0, "Temperature of the image sensor."), ("Mainboard", 1, "Temperature of the main board.")],
                  "DeviceTemperatureSelectorReg", selected=["DeviceTemperature"], visibility="Expert",
                  display="Temperature Selector", tooltip="Selects the place of the temperature measurement.")
    d.int_reg("DeviceTemperatureReg", 0x30014, {0: 41250, 1: 47500}, access="RO", sign="Signed",
              index=("DeviceTemperatureSelectorReg", 4, [0, 1]), cachable="NoCache", polling=5000)
    d.converter("DeviceTemperatureConv", "DeviceTemperatureReg", "ROUND(FROM * 1000)", "TO / 1000")
    d.float("DeviceTemperature", "DeviceTemperatureConv", minimum=-40.0, maximum=125.0, unit="C",
            precision=1, visibility="Expert", imposed="RO", display="Device Temperature",
            tooltip="Temperature at the selected place, in degrees Celsius.")
    d.int_reg("DeviceResetReg", 0x30000, 0, access="WO")
    d.command("DeviceReset", "DeviceResetReg", visibility="Guru", display="Device Reset",
              tooltip="Resets the device; it comes back as if it had been powered on.")

    if gige:
        return
    if usb:
        d.int_reg("TimestampLatchReg", 0x1F8, 0, access="WO")
        d.command("TimestampLatch", "TimestampLatchReg", visibility="Expert", display="Timestamp Latch",
                  tooltip="Latches the current timestamp counter into TimestampLatchValue.")
        d.int_reg("TimestampLowReg", 0x1F0, 0, access="RO", cachable="NoCache")
        d.int_reg("TimestampHighReg", 0x1F4, 0, access="RO", cachable="NoCache")
        d.int_swiss_knife("TimestampLatchValue", "(HIGH << 32) | LOW",
                          [("HIGH", "TimestampHighReg"), ("LOW", "TimestampLowReg")], ns="Standard",
                          visibility="Expert", unit="ns", display="Timestamp Latch Value",
                          tooltip="Timestamp counter latched by TimestampLatch.")
        d.int_reg("TimestampIncrementLowReg", 0x1FC, 1, access="RO")
        d.int_reg("TimestampIncrementHighReg", 0x200, 0, access="RO")
        d.int_swiss_knife("TimestampIncrement", "(HIGH << 32) | LOW",
                          [("HIGH", "TimestampIncrementHighReg"), ("LOW", "TimestampIncrementLowReg")],
                          ns="Standard", visibility="Guru", unit="ns", display="Timestamp Increment",
                          tooltip="Nanoseconds per timestamp counter tick.")
        return
    d.int_reg("TimestampControlReg", 0x30030, 0, access="WO")
    d.command("TimestampLatch", "TimestampControlReg", command_value=2, visibility="Expert",
              display="Timestamp Latch", tooltip="Latches the current timestamp counter into TimestampLatchValue.")
    d.command("TimestampReset", "TimestampControlReg", command_value=1, visibility="Expert",
              display="Timestamp Reset", tooltip="Resets the timestamp counter to 0.")
    d.int_reg("TimestampLatchValueLowReg", 0x30038, 0, access="RO", cachable="NoCache")
    d.int_reg("TimestampLatchValueHighReg", 0x3003C, 0, access="RO", cachable="NoCache")
    d.int_swiss_knife("TimestampLatchValue", "(HIGH << 32) | LOW",
                      [("HIGH", "TimestampLatchValueHighReg"), ("LOW", "TimestampLatchValueLowReg")],
                      ns="Standard", visibility="Expert", unit="ns", display="Timestamp Latch Value",
                      tooltip="Timestamp counter latched by TimestampLatch.")


def image_format_control(d, cam):
    colour = "BayerRG8" in cam["formats"]
    w, h = cam["width"], cam["height"]
    features = ["SensorWidth", "SensorHeight", "WidthMax", "HeightMax", "Width", "Height",
                "OffsetX", "OffsetY", "PixelFormat", "PixelSize"]
    if colour:
        features.append("PixelColorFilter")
    if cam["tltype"] == TL_CXP:
        features.append("DeviceTapGeometry")
    features += ["ReverseX", "ReverseY", "TestPattern"]
    d.category("ImageFormatControl", features, "Size, position and pixel format of the image.",
               "Image Format Control")

    d.comment("ImageFormatControl")
    d.int_reg("SensorWidthReg", 0x30100, w, access="RO")
    d.integer("SensorWidth", "SensorWidthReg", unit="px", visibility="Expert", display="Sensor Width",
              tooltip="Effective width of the sensor in pixels.")
    d.int_reg("SensorHeightReg", 0x30104, h, access="RO")
    d.integer("SensorHeight", "SensorHeightReg", unit="px", visibility="Expert", display="Sensor Height",
              tooltip="Effective height of the sensor in pixels.")
    d.int_reg("WidthMaxReg", 0x30108, w, access="RO")
    d.integer("WidthMax", "WidthMaxReg", unit="px", visibility="Expert", display="Width Max",
              tooltip="Largest width of the image, with OffsetX at 0.")
    d.int_reg("HeightMaxReg", 0x3010C, h, access="RO")
    d.integer("HeightMax", "HeightMaxReg", unit="px", visibility="Expert", display="Height Max",
              tooltip="Largest height of the image, with OffsetY at 0.")

    d.int_reg("WidthReg", 0x30110, w)
    d.int_swiss_knife("WidthMaxCalc", "WMAX - OX", [("WMAX", "WidthMaxReg"), ("OX", "OffsetXReg")],
                      tooltip="Largest width at the current OffsetX.")
    d.integer("Width", "WidthReg", minimum=64, pmax="WidthMaxCalc", inc=16, unit="px",
              locked="TLParamsLocked", display="Width",
              tooltip="Width of the image delivered by the device, in pixels.")
    d.int_reg("HeightReg", 0x30114, h)
    d.int_swiss_knife("HeightMaxCalc", "HMAX - OY", [("HMAX", "HeightMaxReg"), ("OY", "OffsetYReg")],
                      tooltip="Largest height at the current OffsetY.")
    d.integer("Height", "HeightReg", minimum=2, pmax="HeightMaxCalc", inc=2, unit="px",
              locked="TLParamsLocked", display="Height",
              tooltip="Height of the image delivered by the device, in pixels.")
    d.int_reg("OffsetXReg", 0x30118, 0)
    d.int_swiss_knife("OffsetXMax", "WMAX - W", [("WMAX", "WidthMaxReg"), ("W", "WidthReg")],
                      tooltip="Largest OffsetX at the current Width.")
    d.integer("OffsetX", "OffsetXReg", minimum=0, pmax="OffsetXMax", inc=16, unit="px",
              locked="TLParamsLocked", display="Offset X",
              tooltip="Horizontal offset from the origin to the region of interest, in pixels.")
    d.int_reg("OffsetYReg", 0x3011C, 0)
    d.int_swiss_knife("OffsetYMax", "HMAX - H", [("HMAX", "HeightMaxReg"), ("H", "HeightReg")],
                      tooltip="Largest OffsetY at the current Height.")
    d.integer("OffsetY", "OffsetYReg", minimum=0, pmax="OffsetYMax", inc=2, unit="px",
              locked="TLParamsLocked", display="Offset Y",
              tooltip="Vertical offset from the origin to the region of interest, in pixels.")

    d.int_reg("PixelFormatReg", 0x30120, PFNC[cam["default_format"]])
    d.enumeration("PixelFormat", [(f, PFNC[f], FORMAT_TIPS[f]) for f in cam["formats"]], "PixelFormatReg",
                  locked="TLParamsLocked", display="Pixel Format",
                  tooltip="Format of the pixels delivered by the device.")
    d.int_swiss_knife("PixelSizeValue", "(PF >> 16) & 0xFF", [("PF", "PixelFormatReg")],
                      tooltip="Bits per pixel of the current pixel format.")
    sizes = sorted({(PFNC[f] >> 16) & 0xFF for f in cam["formats"]})
    d.enumeration("PixelSize", [(f"Bpp{s}", s, f"{s} bits per pixel.") for s in sizes], "PixelSizeValue",
                  visibility="Expert", imposed="RO", display="Pixel Size",
                  tooltip="Total size in bits of a pixel of the image.")
    if colour:
        d.int_swiss_knife("PixelColorFilterValue", f"PF = {PFNC['BayerRG8']}", [("PF", "PixelFormatReg")],
                          tooltip="1 while the pixel format is a Bayer format.")
        d.enumeration("PixelColorFilter",
                      [("None", 0, "No colour filter pattern in the data."),
                       ("BayerRG", 1, "Bayer pattern starting with red, green on the first row.")],
                      "PixelColorFilterValue", visibility="Expert", imposed="RO", display="Pixel Color Filter",
                      tooltip="Colour filter pattern of the delivered pixels.")
    if cam["tltype"] == TL_CXP:
        d.int_reg("DeviceTapGeometryReg", 0x30130, 0, access="RO")
        d.enumeration("DeviceTapGeometry", [("Geometry_1X_1Y", 0, "One tap in each direction.")],
                      "DeviceTapGeometryReg", visibility="Expert", display="Tap Geometry",
                      tooltip="Geometry of the taps in which the image is sent.")
    d.int_reg("ReverseXReg", 0x30124, 0)
    d.boolean("ReverseX", "ReverseXReg", visibility="Expert", locked="TLParamsLocked", display="Reverse X",
              tooltip="Flips the image horizontally.")
    d.int_reg("ReverseYReg", 0x30128, 0)
    d.boolean("ReverseY", "ReverseYReg", visibility="Expert", locked="TLParamsLocked", display="Reverse Y",
              tooltip="Flips the image vertically.")
    d.int_reg("TestPatternReg", 0x3012C, 0)
    d.enumeration("TestPattern",
                  [("Off", 0, "The sensor image is sent."),
                   ("GreyHorizontalRamp", 1, "A grey ramp from left to right."),
                   ("GreyVerticalRamp", 2, "A grey ramp from top to bottom."),
                   ("GreyHorizontalRampMoving", 3, "A grey ramp that moves from frame to frame.")],
                  "TestPatternReg", visibility="Expert", display="Test Pattern",
                  tooltip="Selects a test pattern sent in place of the sensor image.")


def acquisition_control(d, cam):
    cxp = cam["tltype"] == TL_CXP
    features = ["AcquisitionMode", "AcquisitionStart", "AcquisitionStop", "AcquisitionFrameCount",
                "AcquisitionBurstFrameCount", "AcquisitionFrameRateEnable", "AcquisitionFrameRate",
                "ResultingFrameRate", "TriggerSelector", "TriggerMode", "TriggerSoftware",
                "TriggerSource", "TriggerActivation", "TriggerDelay", "ExposureMode",
                "ExposureTime", "ExposureAuto"]
    d.category("AcquisitionControl", features, "Image acquisition and triggering.", "Acquisition Control")

    d.comment("AcquisitionControl")
    d.int_reg("AcquisitionModeReg", 0x30800, 0)
    d.enumeration("AcquisitionMode",
                  [("Continuous", 0, "Frames are captured until AcquisitionStop."),
                   ("SingleFrame", 1, "One frame is captured."),
                   ("MultiFrame", 2, "AcquisitionFrameCount frames are captured.")],
                  "AcquisitionModeReg", locked="TLParamsLocked", display="Acquisition Mode",
                  tooltip="Sets the acquisition mode of the device.")
    d.int_reg("AcquisitionStartReg", 0x30804, 0, access="WO")
    d.command("AcquisitionStart", "AcquisitionStartReg", display="Acquisition Start",
              tooltip="Starts the acquisition of the device.")
    d.int_reg("AcquisitionStopReg", 0x30808, 0, access="WO")
    d.command("AcquisitionStop", "AcquisitionStopReg", display="Acquisition Stop",
              tooltip="Stops the acquisition of the device at the end of the current frame.")
    d.int_reg("AcquisitionFrameCountReg", 0x3080C, 10)
    d.int_swiss_knife("AcquisitionFrameCountAvailable", "MODE = 2", [("MODE", "AcquisitionModeReg")],
                      tooltip="AcquisitionFrameCount applies in MultiFrame mode only.")
    d.integer("AcquisitionFrameCount", "AcquisitionFrameCountReg", minimum=1, maximum=65535, inc=1,
              available="AcquisitionFrameCountAvailable", visibility="Expert", display="Acquisition Frame Count",
              tooltip="Number of frames captured in MultiFrame mode.")
    d.int_reg("AcquisitionBurstFrameCountReg", 0x30810, 1)
    d.integer("AcquisitionBurstFrameCount", "AcquisitionBurstFrameCountReg", minimum=1, maximum=255, inc=1,
              visibility="Expert", display="Acquisition Burst Frame Count",
              tooltip="Number of frames captured for each FrameBurstStart trigger.")
    d.int_reg("AcquisitionFrameRateEnableReg", 0x30814, 0)
    d.boolean("AcquisitionFrameRateEnable", "AcquisitionFrameRateEnableReg", visibility="Expert",
              display="Acquisition Frame Rate Enable",
              tooltip="Makes the device run at AcquisitionFrameRate instead of its highest rate.")
    d.int_reg("AcquisitionFrameRateReg", 0x30818, min(cam["max_rate_mhz"], 10000))
    d.int_reg("SensorMaxFrameRateReg", 0x3081C, cam["max_rate_mhz"], access="RO",
              tooltip="Highest frame rate of the sensor at full height, in millihertz.")
    d.swiss_knife("AcquisitionFrameRateLimit",
                  "(SMAX * HMAX / (H * 1000) < 1000000 / EXPOSURE) ? SMAX * HMAX / (H * 1000) : 1000000 / EXPOSURE",
                  [("SMAX", "SensorMaxFrameRateReg"), ("HMAX", "HeightMaxReg"), ("H", "HeightReg"),
                   ("EXPOSURE", "ExposureTimeReg")], unit="Hz",
                  tooltip="Highest frame rate at the current height and exposure time.")
    d.converter("AcquisitionFrameRateConv", "AcquisitionFrameRateReg", "ROUND(FROM * 1000)", "TO / 1000")
    d.float("AcquisitionFrameRate", "AcquisitionFrameRateConv", minimum=0.1, pmax="AcquisitionFrameRateLimit",
            unit="Hz", precision=2, display="Acquisition Frame Rate",
            tooltip="Frame rate of the acquisition while AcquisitionFrameRateEnable is on.")
    d.swiss_knife("ResultingFrameRateValue",
                  "(EN && (AFR / 1000 < LIMIT)) ? AFR / 1000 : LIMIT",
                  [("EN", "AcquisitionFrameRateEnableReg"), ("AFR", "AcquisitionFrameRateReg"),
                   ("LIMIT", "AcquisitionFrameRateLimit")], unit="Hz",
                  tooltip="Frame rate that results from the current settings.")
    d.float("ResultingFrameRate", "ResultingFrameRateValue", minimum=0.0, maximum=100000.0, unit="Hz",
            precision=2, visibility="Expert", display="Resulting Frame Rate",
            tooltip="Frame rate at which the device delivers frames with the current settings.")

    trigger_selected = ["TriggerMode", "TriggerSoftware", "TriggerSource", "TriggerActivation", "TriggerDelay"]
    keys = [0, 1]
    index = ("TriggerSelectorReg", 4, keys)
    d.int_reg("TriggerSelectorReg", 0x30820, 0)
    d.enumeration("TriggerSelector",
                  [("FrameStart", 0, "Trigger that starts the capture of one frame."),
                   ("FrameBurstStart", 1, "Trigger that starts the capture of a burst of frames.")],
                  "TriggerSelectorReg", selected=trigger_selected, display="Trigger Selector",
                  tooltip="Selects the trigger to configure.")
    d.int_reg("TriggerModeReg", 0x30840, 0, index=index)
    d.enumeration("TriggerMode", [("Off", 0, "The selected trigger is off."), ("On", 1, "The selected trigger is on.")],
                  "TriggerModeReg", display="Trigger Mode", tooltip="Turns the selected trigger on or off.")
    d.int_reg("TriggerSoftwareReg", 0x30880, 0, access="WO", index=index)
    d.command("TriggerSoftware", "TriggerSoftwareReg", display="Trigger Software",
              tooltip="Generates an internal trigger; TriggerSource must be Software.")
    sources = [("Line0", 0, "Input line 0."), ("Line1", 1, "Input line 1."),
               ("Software", 7, "The TriggerSoftware command.")]
    if cxp:
        sources += [(f"LinkTrigger{n}", v, f"Trigger {n} sent by the frame grabber over the CoaXPress link.")
                    for n, v in enumerate((0x15, 0x1A, 0x1B, 0x1C))]
    d.int_reg("TriggerSourceReg", 0x308D8, 7, index=index)
    d.enumeration("TriggerSource", sources, "TriggerSourceReg", display="Trigger Source",
                  tooltip="Source of the selected trigger.")
    d.int_reg("TriggerActivationReg", 0x30970, 0, index=index)
    d.enumeration("TriggerActivation",
                  [("RisingEdge", 0, "On the rising edge of the source."),
                   ("FallingEdge", 1, "On the falling edge of the source."),
                   ("AnyEdge", 2, "On both edges of the source."),
                   ("LevelHigh", 3, "While the source is high."),
                   ("LevelLow", 4, "While the source is low.")],
                  "TriggerActivationReg", visibility="Expert", display="Trigger Activation",
                  tooltip="Edge or level of the source that activates the selected trigger.")
    d.int_reg("TriggerDelayReg", 0x30A08, 0, index=index)
    d.converter("TriggerDelayConv", "TriggerDelayReg", "ROUND(FROM * 1000)", "TO / 1000")
    d.float("TriggerDelay", "TriggerDelayConv", minimum=0.0, maximum=1000000.0, unit="us", precision=3,
            visibility="Expert", display="Trigger Delay",
            tooltip="Delay between the reception of the trigger and its activation, in microseconds.")

    d.int_reg("ExposureModeReg", 0x30824, 1)
    d.enumeration("ExposureMode",
                  [("Timed", 1, "The exposure lasts ExposureTime."),
                   ("TriggerWidth", 2, "The exposure lasts as long as the trigger signal.")],
                  "ExposureModeReg", visibility="Expert", display="Exposure Mode",
                  tooltip="Sets how the exposure time is controlled.")
    d.int_reg("ExposureAutoReg", 0x30828, 0)
    d.int_reg("ExposureTimeReg", 0x3082C, cam["exposure_us"], invalidators=["ExposureAutoReg", "ExposureModeReg"])
    d.converter("ExposureTimeConv", "ExposureTimeReg", "ROUND(FROM)", "TO")
    d.int_swiss_knife("ExposureTimeLocked", "(AUTO <> 0) || (MODE = 2)",
                      [("AUTO", "ExposureAutoReg"), ("MODE", "ExposureModeReg")],
                      tooltip="ExposureTime is locked while ExposureAuto or TriggerWidth exposure controls it.")
    d.float("ExposureTime", "ExposureTimeConv", minimum=20.0, maximum=1000000.0, unit="us", precision=0,
            locked="ExposureTimeLocked", display="Exposure Time", tooltip="Exposure time in microseconds.")
    d.enumeration("ExposureAuto", OFF_ONCE_CONTINUOUS, "ExposureAutoReg", display="Exposure Auto",
                  tooltip="Automatic exposure control.")


def analog_control(d, cam):
    colour = "BayerRG8" in cam["formats"]
    features = ["GainSelector", "Gain", "GainAuto", "BlackLevelSelector", "BlackLevel", "Gamma"]
    if colour:
        features += ["BalanceRatioSelector", "BalanceRatio", "BalanceWhiteAuto"]
    d.category("AnalogControl", features, "Gain, black level, gamma and white balance.", "Analog Control")

    d.comment("AnalogControl")
    d.int_reg("GainSelectorReg", 0x30B00, 0)
    d.enumeration("GainSelector", [("All", 0, "Gain applied to all channels.")], "GainSelectorReg",
                  selected=["Gain", "GainAuto"], display="Gain Selector", tooltip="Selects the gain to control.")
    d.int_reg("GainAutoReg", 0x30B08, 0)
    d.int_reg("GainReg", 0x30B04, 0, invalidators=["GainAutoReg"])
    d.converter("GainConv", "GainReg", "ROUND(FROM * 100)", "TO / 100")
    d.int_swiss_knife("GainLocked", "AUTO <> 0", [("AUTO", "GainAutoReg")],
                      tooltip="Gain is locked while GainAuto controls it.")
    d.float("Gain", "GainConv", minimum=0.0, maximum=24.0, unit="dB", precision=2, locked="GainLocked",
            display="Gain", tooltip="Gain applied to the image, in decibels.")
    d.enumeration("GainAuto", OFF_ONCE_CONTINUOUS, "GainAutoReg", display="Gain Auto",
                  tooltip="Automatic gain control.")
    d.int_reg("BlackLevelSelectorReg", 0x30B0C, 0)
    d.enumeration("BlackLevelSelector", [("All", 0, "Black level of all channels.")], "BlackLevelSelectorReg",
                  selected=["BlackLevel"], visibility="Expert", display="Black Level Selector",
                  tooltip="Selects the black level to control.")
    d.int_reg("BlackLevelReg", 0x30B10, 400)
    d.converter("BlackLevelConv", "BlackLevelReg", "ROUND(FROM * 100)", "TO / 100")
    d.float("BlackLevel", "BlackLevelConv", minimum=0.0, maximum=64.0, precision=2, visibility="Expert",
            display="Black Level", tooltip="Offset added to every pixel, in grey levels of 8-bit data.")
    d.int_reg("GammaReg", 0x30B14, 1000)
    d.converter("GammaConv", "GammaReg", "ROUND(FROM * 1000)", "TO / 1000")
    d.float("Gamma", "GammaConv", minimum=0.25, maximum=4.0, precision=3, visibility="Expert",
            display="Gamma", tooltip="Gamma correction of the pixel intensity.")
    if not colour:
        return
    d.int_reg("BalanceRatioSelectorReg", 0x30B1C, 0)
    d.int_swiss_knife("PixelFormatIsColour", f"(PF = {PFNC['BayerRG8']}) || (PF = {PFNC['RGB8']})",
                      [("PF", "PixelFormatReg")], tooltip="1 while the pixel format carries colour.")
    d.enumeration("BalanceRatioSelector",
                  [("Red", 0, "Red channel."), ("Green", 1, "Green channel."), ("Blue", 2, "Blue channel.")],
                  "BalanceRatioSelectorReg", selected=["BalanceRatio"], available="PixelFormatIsColour",
                  visibility="Expert", display="Balance Ratio Selector",
                  tooltip="Selects the colour channel of BalanceRatio.")
    d.int_reg("BalanceWhiteAutoReg", 0x30B2C, 0)
    d.int_reg("BalanceRatioReg", 0x30B20, {0: 1420, 1: 1000, 2: 1650},
              index=("BalanceRatioSelectorReg", 4, [0, 1, 2]), invalidators=["BalanceWhiteAutoReg"])
    d.converter("BalanceRatioConv", "BalanceRatioReg", "ROUND(FROM * 1000)", "TO / 1000")
    d.int_swiss_knife("BalanceRatioLocked", "AUTO <> 0", [("AUTO", "BalanceWhiteAutoReg")],
                      tooltip="BalanceRatio is locked while BalanceWhiteAuto controls it.")
    d.float("BalanceRatio", "BalanceRatioConv", minimum=0.125, maximum=8.0, precision=3,
            available="PixelFormatIsColour", locked="BalanceRatioLocked", visibility="Expert",
            display="Balance Ratio", tooltip="Gain of the selected colour channel relative to green.")
    d.enumeration("BalanceWhiteAuto", OFF_ONCE_CONTINUOUS, "BalanceWhiteAutoReg", available="PixelFormatIsColour",
                  visibility="Expert", display="Balance White Auto", tooltip="Automatic white balance.")


def digital_io_control(d):
    features = ["LineSelector", "LineMode", "LineInverter", "LineStatus", "LineStatusAll", "LineSource",
                "UserOutputSelector", "UserOutputValue"]
    d.category("DigitalIOControl", features, "Input and output lines of the device.", "Digital IO Control")

    d.comment("DigitalIOControl")
    lines = [0, 1, 2, 3]
    index = ("LineSelectorReg", 4, lines)
    d.int_reg("LineSelectorReg", 0x30C00, 0)
    d.enumeration("LineSelector", [(f"Line{n}", n, f"Line {n} of the I/O connector.") for n in lines],
                  "LineSelectorReg", selected=["LineMode", "LineInverter", "LineStatus", "LineSource"],
                  visibility="Expert", display="Line Selector", tooltip="Selects the physical line to configure.")
    d.int_reg("LineModeReg", 0x30C04, {0: 0, 1: 0, 2: 1, 3: 1}, access="RO", index=index)
    d.enumeration("LineMode", [("Input", 0, "The line is an input."), ("Output", 1, "The line is an output.")],
                  "LineModeReg", visibility="Expert", display="Line Mode",
                  tooltip="Direction of the selected line; lines 0 and 1 are inputs, 2 and 3 outputs.")
    d.int_reg("LineInverterReg", 0x30C20, 0, index=index)
    d.boolean("LineInverter", "LineInverterReg", visibility="Expert", display="Line Inverter",
              tooltip="Inverts the signal of the selected line.")
    d.int_reg("UserOutputSelectorReg", 0x30C84, 0)
    d.int_reg("UserOutputValueReg", 0x30C90, 0, index=("UserOutputSelectorReg", 4, [0, 1]))
    d.int_reg("LineStatusAllReg", 0x30C80, 1, access="RO", cachable="NoCache", polling=1000,
              invalidators=["LineInverterReg", "UserOutputValueReg"])
    d.int_swiss_knife("LineStatusBit", "(ALL >> LINE) & 1", [("ALL", "LineStatusAllReg"), ("LINE", "LineSelectorReg")],
                      tooltip="Level of the selected line.")
    d.boolean("LineStatus", "LineStatusBit", visibility="Expert", imposed="RO", display="Line Status",
              tooltip="Current level of the selected line.")
    d.integer("LineStatusAll", "LineStatusAllReg", representation="HexNumber", visibility="Expert",
              display="Line Status All", tooltip="Levels of all lines, one bit per line, line 0 in bit 0.")
    d.int_swiss_knife("LineIsOutput", "MODE = 1", [("MODE", "LineModeReg")],
                      tooltip="1 while the selected line is an output.")
    d.int_reg("LineSourceReg", 0x30C40, {0: 0, 1: 0, 2: 1, 3: 3}, index=index)
    d.enumeration("LineSource",
                  [("Off", 0, "The line is low."), ("ExposureActive", 1, "High while the sensor exposes."),
                   ("FrameTriggerWait", 2, "High while the device waits for a frame trigger."),
                   ("UserOutput0", 3, "The value of UserOutput0."), ("UserOutput1", 4, "The value of UserOutput1.")],
                  "LineSourceReg", available="LineIsOutput", visibility="Expert", display="Line Source",
                  tooltip="Signal that drives the selected output line.")
    d.enumeration("UserOutputSelector", [("UserOutput0", 0, "User output 0."), ("UserOutput1", 1, "User output 1.")],
                  "UserOutputSelectorReg", selected=["UserOutputValue"], visibility="Expert",
                  display="User Output Selector", tooltip="Selects the user output to set.")
    d.boolean("UserOutputValue", "UserOutputValueReg", visibility="Expert", display="User Output Value",
              tooltip="Value of the selected user output.")


def chunk_data_control(d, cam):
    d.category("ChunkDataControl", ["ChunkModeActive", "ChunkSelector", "ChunkEnable"],
               "Chunk data appended to the image data.", "Chunk Data Control", visibility="Expert")
    d.comment("ChunkDataControl")
    chunks = [("OffsetX", 1), ("OffsetY", 2), ("Width", 3), ("Height", 4), ("PixelFormat", 5),
              ("Timestamp", 6), ("FrameID", 7)]
    three_d = cam["kind"] == "3d"
    d.int_reg("ChunkModeActiveReg", 0x30D00, 1 if three_d else 0)
    d.boolean("ChunkModeActive", "ChunkModeActiveReg", visibility="Expert", locked="TLParamsLocked",
              display="Chunk Mode Active", tooltip="Appends the enabled chunks to every frame.")
    d.int_reg("ChunkSelectorReg", 0x30D04, 3)
    d.enumeration("ChunkSelector", [(n, v, f"The {n} chunk.") for n, v in chunks], "ChunkSelectorReg",
                  selected=["ChunkEnable"], visibility="Expert", display="Chunk Selector",
                  tooltip="Selects the chunk to enable or disable.")
    enabled = {v: (1 if three_d and n in ("OffsetX", "OffsetY", "Width", "Height", "PixelFormat") else 0)
               for n, v in chunks}
    d.int_reg("ChunkEnableReg", 0x30D10, enabled, index=("ChunkSelectorReg", 4, [v for _, v in chunks]))
    d.boolean("ChunkEnable", "ChunkEnableReg", visibility="Expert", locked="TLParamsLocked",
              display="Chunk Enable", tooltip="Sends the selected chunk while ChunkModeActive is on.")


def user_set_control(d):
    d.category("UserSetControl", ["UserSetSelector", "UserSetLoad", "UserSetSave", "UserSetDefault"],
               "Saving and loading of the device settings.", "User Set Control")
    d.comment("UserSetControl")
    sets = [("Default", 0, "The factory settings."), ("UserSet1", 1, "User set 1."), ("UserSet2", 2, "User set 2.")]
    d.int_reg("UserSetSelectorReg", 0x31800, 1)
    d.enumeration("UserSetSelector", sets, "UserSetSelectorReg", selected=["UserSetLoad", "UserSetSave"],
                  display="User Set Selector", tooltip="Selects the user set to load or save.")
    d.int_reg("UserSetLoadReg", 0x31804, 0, access="WO")
    d.command("UserSetLoad", "UserSetLoadReg", locked="TLParamsLocked", display="User Set Load",
              tooltip="Loads the selected user set into the device settings.")
    d.int_reg("UserSetSaveReg", 0x3180C, 0, access="WO")
    d.int_swiss_knife("UserSetSaveAvailable", "SET <> 0", [("SET", "UserSetSelectorReg")],
                      tooltip="The factory settings cannot be overwritten.")
    d.command("UserSetSave", "UserSetSaveReg", available="UserSetSaveAvailable", display="User Set Save",
              tooltip="Saves the current device settings; they are found again after the next open.")
    d.int_reg("UserSetDefaultReg", 0x31808, 0)
    d.enumeration("UserSetDefault", sets, "UserSetDefaultReg", visibility="Expert", display="User Set Default",
                  tooltip="Selects the user set loaded when the device starts.")


def scan3d_control(d):
    features = ["Scan3dImageMode", "Scan3dDistanceUnit", "Scan3dCoordinateSystem", "Scan3dCoordinateSelector",
                "Scan3dCoordinateScale", "Scan3dCoordinateOffset", "Scan3dInvalidDataFlag",
                "Scan3dInvalidDataValue", "Scan3dAxisMin", "Scan3dAxisMax"]
    d.category("Scan3dControl", features, "3D output of the device.", "Scan 3D Control")
    d.comment("Scan3dControl")
    d.int_reg("Scan3dImageModeReg", 0x35400, SCAN3D_DEFAULT_MODE)
    tips = {"Mono": "Intensity image of the sensor.", "Origin": "Raw 8-bit image of the laser line.",
            "Depth": "Depth map, 16 bits per pixel.", "PointCloud3D": "Point cloud, three 16-bit coordinates per point.",
            "Range3DImage": "Range image, 16 bits per pixel.", "Color": "Colour texture image."}
    d.enumeration("Scan3dImageMode", [(n, v, tips[n]) for n, v in SCAN3D_MODES], "Scan3dImageModeReg",
                  locked="TLParamsLocked", ns="Custom", display="Image Mode",
                  tooltip="Kind of 3D image the device delivers.")
    d.int_reg("Scan3dDistanceUnitReg", 0x35404, 0, access="RO")
    d.enumeration("Scan3dDistanceUnit", [("Millimeter", 0, "Distances in millimetres."), ("Inch", 1, "Distances in inches.")],
                  "Scan3dDistanceUnitReg", visibility="Expert", display="Distance Unit",
                  tooltip="Unit of the 3D coordinates.")
    d.int_reg("Scan3dCoordinateSystemReg", 0x35408, 0, access="RO")
    d.enumeration("Scan3dCoordinateSystem",
                  [("Cartesian", 0, "X, Y and Z coordinates."), ("Spherical", 1, "Theta, phi and rho coordinates."),
                   ("Cylindrical", 2, "Theta, Y and rho coordinates.")],
                  "Scan3dCoordinateSystemReg", visibility="Expert", display="Coordinate System",
                  tooltip="Coordinate system of the 3D data.")
    selected = ["Scan3dCoordinateScale", "Scan3dCoordinateOffset", "Scan3dInvalidDataFlag",
                "Scan3dInvalidDataValue", "Scan3dAxisMin", "Scan3dAxisMax"]
    axes = [0, 1, 2]
    index = ("Scan3dCoordinateSelectorReg", 4, axes)
    d.int_reg("Scan3dCoordinateSelectorReg", 0x3540C, 2)
    d.enumeration("Scan3dCoordinateSelector",
                  [("CoordinateA", 0, "The first (X) coordinate."), ("CoordinateB", 1, "The second (Y) coordinate."),
                   ("CoordinateC", 2, "The third (Z, range) coordinate.")],
                  "Scan3dCoordinateSelectorReg", selected=selected, visibility="Expert",
                  display="Coordinate Selector", tooltip="Selects the coordinate that the Scan3d features describe.")
    d.int_reg("Scan3dCoordinateScaleReg", 0x35410, {0: 50000, 1: 50000, 2: 10000}, access="RO", index=index,
              tooltip="Scale in nanometres per raw unit.")
    d.converter("Scan3dCoordinateScaleConv", "Scan3dCoordinateScaleReg", "ROUND(FROM * 1000000)", "TO / 1000000")
    d.float("Scan3dCoordinateScale", "Scan3dCoordinateScaleConv", minimum=0.0, maximum=1000.0, unit="mm",
            precision=6, visibility="Expert", imposed="RO", display="Coordinate Scale",
            tooltip="Millimetres per raw unit of the selected coordinate.")
    d.int_reg("Scan3dCoordinateOffsetReg", 0x35420, {0: -8000, 1: -6000, 2: 100000}, access="RO",
              sign="Signed", index=index, tooltip="Offset in micrometres.")
    d.converter("Scan3dCoordinateOffsetConv", "Scan3dCoordinateOffsetReg", "ROUND(FROM * 1000)", "TO / 1000")
    d.float("Scan3dCoordinateOffset", "Scan3dCoordinateOffsetConv", minimum=-10000.0, maximum=10000.0,
            unit="mm", precision=3, visibility="Expert", imposed="RO", display="Coordinate Offset",
            tooltip="Offset in millimetres added to the scaled selected coordinate.")
    d.int_reg("Scan3dInvalidDataFlagReg", 0x35430, 1, access="RO", index=index)
    d.boolean("Scan3dInvalidDataFlag", "Scan3dInvalidDataFlagReg", visibility="Expert", imposed="RO",
              display="Invalid Data Flag", tooltip="Points without a measurement carry Scan3dInvalidDataValue.")
    d.int_reg("Scan3dInvalidDataValueReg", 0x35440, 0, access="RO", index=index)
    d.converter("Scan3dInvalidDataValueConv", "Scan3dInvalidDataValueReg", "ROUND(FROM)", "TO")
    d.float("Scan3dInvalidDataValue", "Scan3dInvalidDataValueConv", minimum=0.0, maximum=65535.0,
            visibility="Expert", imposed="RO", display="Invalid Data Value",
            tooltip="Raw value of the selected coordinate at points without a measurement.")
    d.int_reg("Scan3dAxisMinReg", 0x35450, {0: -8000, 1: -6000, 2: 100000}, access="RO", sign="Signed",
              index=index, tooltip="Smallest coordinate in micrometres.")
    d.converter("Scan3dAxisMinConv", "Scan3dAxisMinReg", "ROUND(FROM * 1000)", "TO / 1000")
    d.float("Scan3dAxisMin", "Scan3dAxisMinConv", minimum=-10000.0, maximum=10000.0, unit="mm", precision=3,
            visibility="Expert", imposed="RO", display="Axis Min",
            tooltip="Smallest value of the selected coordinate, in millimetres.")
    d.int_reg("Scan3dAxisMaxReg", 0x35460, {0: 8000, 1: 6000, 2: 755350}, access="RO", sign="Signed",
              index=index, tooltip="Largest coordinate in micrometres.")
    d.converter("Scan3dAxisMaxConv", "Scan3dAxisMaxReg", "ROUND(FROM * 1000)", "TO / 1000")
    d.float("Scan3dAxisMax", "Scan3dAxisMaxConv", minimum=-10000.0, maximum=10000.0, unit="mm", precision=3,
            visibility="Expert", imposed="RO", display="Axis Max",
            tooltip="Largest value of the selected coordinate, in millimetres.")


def transport_layer_control(d, cam):
    gige, usb = cam["tltype"] == TL_GIGE, cam["tltype"] == TL_USB3
    sub = "GigEVision" if gige else "USB3Vision" if usb else "CoaXPress"
    d.category("TransportLayerControl", ["PayloadSize", "TLParamsLocked", sub],
               "Transport layer of the device.", "Transport Layer Control")
    d.comment("TransportLayerControl")
    if cam["kind"] == "3d":
        # A 3D frame's pixel format comes with the frame (its chunks), so the
        # payload covers the widest format any image mode sends, and its trailer.
        bits = max(max((PFNC[f] >> 16) & 0xFF for f in cam["formats"]), 24)
        formula = f"W * H * {bits} / 8 + (CHUNK ? {CHUNK_TRAILER_ROOM} : 0)"
        variables = [("W", "WidthReg"), ("H", "HeightReg"), ("CHUNK", "ChunkModeActiveReg")]
        tooltip = "Bytes of the largest frame at the current size, in any 3D image mode."
    else:
        formula = "W * H * ((PF >> 16) & 0xFF) / 8"
        variables = [("W", "WidthReg"), ("H", "HeightReg"), ("PF", "PixelFormatReg")]
        tooltip = "Bytes of one frame at the current size and pixel format."
    d.int_swiss_knife("PayloadSizeValue", formula, variables, tooltip=tooltip)
    d.integer("PayloadSize", "PayloadSizeValue", minimum=0, maximum=0xFFFFFFFF, unit="B", visibility="Expert", display="Payload Size",
              tooltip="Number of bytes of one frame sent by the device.")
    d.int_reg("TLParamsLockedReg", 0x3002C, 0)
    d.integer("TLParamsLocked", "TLParamsLockedReg", minimum=0, maximum=1, inc=1, visibility="Invisible",
              display="TL Params Locked",
              tooltip="Set by the transport layer while it acquires, so that features that change the payload stay fixed.")
    if gige:
        gige_features(d, cam)
    elif usb:
        u3v_features(d)
    else:
        cxp_features(d, cam)


def gige_features(d, cam):
    features = ["GevVersionMajor", "GevVersionMinor", "GevDeviceModeIsBigEndian", "GevDeviceModeCharacterSet",
                "GevInterfaceSelector", "GevMACAddress", "GevSupportedIPConfigurationLLA",
                "GevSupportedIPConfigurationDHCP", "GevSupportedIPConfigurationPersistentIP",
                "GevCurrentIPConfigurationLLA", "GevCurrentIPConfigurationDHCP",
                "GevCurrentIPConfigurationPersistentIP", "GevCurrentIPAddress", "GevCurrentSubnetMask",
                "GevCurrentDefaultGateway", "GevPersistentIPAddress", "GevPersistentSubnetMask",
                "GevPersistentDefaultGateway", "GevNumberOfInterfaces", "GevMessageChannelCount",
                "GevStreamChannelCount", "GevHeartbeatTimeout", "GevTimestampTickFrequency",
                "GevTimestampControlLatch", "GevTimestampControlReset", "GevTimestampValue", "GevCCP",
                "GevStreamChannelSelector", "GevSCPHostPort", "GevSCPSFireTestPacket", "GevSCPSDoNotFragment",
                "GevSCPSPacketSize", "GevSCPD", "GevSCDA"]
    d.category("GigEVision", features, "GigE Vision bootstrap registers and stream channel.", "GigE Vision",
               visibility="Expert")
    d.comment("GigE Vision bootstrap registers")
    d.word(0x0, 0x00020000)
    d.masked_reg("GevVersionMajorReg", 0x0, d.bit(16, 16), access="RO")
    d.masked_reg("GevVersionMinorReg", 0x0, d.bit(0, 16), access="RO")
    d.integer("GevVersionMajor", "GevVersionMajorReg", visibility="Expert", display="GigE Vision Version Major",
              tooltip="Major version of the GigE Vision standard of the device.")
    d.integer("GevVersionMinor", "GevVersionMinorReg", visibility="Expert", display="GigE Vision Version Minor",
              tooltip="Minor version of the GigE Vision standard of the device.")
    d.word(0x4, 0x80000001)
    d.masked_reg("GevDeviceModeIsBigEndianReg", 0x4, d.bit(31), access="RO")
    d.boolean("GevDeviceModeIsBigEndian", "GevDeviceModeIsBigEndianReg", visibility="Guru",
              display="Device Mode Is Big Endian", tooltip="The bootstrap registers are big-endian.")
    d.masked_reg("GevDeviceModeCharacterSetReg", 0x4, d.bit(0, 8), access="RO")
    d.enumeration("GevDeviceModeCharacterSet", [("UTF8", 1, "UTF-8 strings.")], "GevDeviceModeCharacterSetReg",
                  visibility="Guru", display="Device Mode Character Set",
                  tooltip="Character set of the bootstrap strings.")
    d.integer("GevInterfaceSelector", value=0, minimum=0, maximum=0,
              selected=["GevMACAddress", "GevCurrentIPAddress", "GevCurrentSubnetMask", "GevCurrentDefaultGateway"],
              visibility="Expert", display="Interface Selector", tooltip="Selects the network interface.")
    d.int_reg("GevMACAddressHighReg", 0x8, cam["mac"][0], access="RO")
    d.int_reg("GevMACAddressLowReg", 0xC, cam["mac"][1], access="RO")
    d.int_swiss_knife("GevMACAddress", "(HIGH << 32) | LOW",
                      [("HIGH", "GevMACAddressHighReg"), ("LOW", "GevMACAddressLowReg")], ns="Standard",
                      visibility="Expert", representation="MACAddress", display="MAC Address",
                      tooltip="MAC address of the network interface.")
    d.word(0x10, 0x00000007)
    d.word(0x14, 0x00000006)
    for name, bit in (("LLA", 2), ("DHCP", 1), ("PersistentIP", 0)):
        d.masked_reg(f"GevSupportedIPConfiguration{name}Reg", 0x10, d.bit(bit), access="RO")
        d.boolean(f"GevSupportedIPConfiguration{name}", f"GevSupportedIPConfiguration{name}Reg", visibility="Guru",
                  display=f"Supported IP Configuration {name}", tooltip=f"The device supports {name} addressing.")
        d.masked_reg(f"GevCurrentIPConfiguration{name}Reg", 0x14, d.bit(bit))
        d.boolean(f"GevCurrentIPConfiguration{name}", f"GevCurrentIPConfiguration{name}Reg", visibility="Guru",
                  display=f"Current IP Configuration {name}", tooltip=f"{name} addressing is enabled.")
    for name, address, value, access in (("CurrentIPAddress", 0x24, cam["ip"], "RO"),
                                         ("CurrentSubnetMask", 0x34, 0xFFFF0000, "RO"),
                                         ("CurrentDefaultGateway", 0x44, 0, "RO"),
                                         ("PersistentIPAddress", 0x64C, 0, "RW"),
                                         ("PersistentSubnetMask", 0x65C, 0, "RW"),
                                         ("PersistentDefaultGateway", 0x66C, 0, "RW")):
        d.int_reg(f"Gev{name}Reg", address, value, access=access)
        d.integer(f"Gev{name}", f"Gev{name}Reg", representation="IPV4Address", visibility="Expert",
                  display=name, tooltip=f"{name} of the network interface.")
    for name, address, value in (("NumberOfInterfaces", 0x600, 1), ("MessageChannelCount", 0x900, 1),
                                 ("StreamChannelCount", 0x904, 1)):
        d.int_reg(f"Gev{name}Reg", address, value, access="RO")
        d.integer(f"Gev{name}", f"Gev{name}Reg", visibility="Guru", display=name,
                  tooltip=f"{name} of the device.")
    d.int_reg("GevHeartbeatTimeoutReg", 0x938, 3000)
    d.integer("GevHeartbeatTimeout", "GevHeartbeatTimeoutReg", minimum=500, maximum=60000, inc=1, unit="ms",
              visibility="Guru", display="Heartbeat Timeout",
              tooltip="Time after which the device drops control when the host sends no heartbeat.")
    d.int_reg("GevTimestampTickFrequencyHighReg", 0x93C, 0, access="RO")
    d.int_reg("GevTimestampTickFrequencyLowReg", 0x940, 1000000000, access="RO")
    d.int_swiss_knife("GevTimestampTickFrequency", "(HIGH << 32) | LOW",
                      [("HIGH", "GevTimestampTickFrequencyHighReg"), ("LOW", "GevTimestampTickFrequencyLowReg")],
                      ns="Standard", visibility="Expert", unit="Hz", display="Timestamp Tick Frequency",
                      tooltip="Frequency of the timestamp counter.")
    d.int_reg("GevTimestampControlReg", 0x944, 0, access="WO")
    d.command("GevTimestampControlLatch", "GevTimestampControlReg", command_value=2, visibility="Expert",
              display="Timestamp Control Latch", tooltip="Latches the timestamp counter into GevTimestampValue.")
    d.command("GevTimestampControlReset", "GevTimestampControlReg", command_value=1, visibility="Expert",
              display="Timestamp Control Reset", tooltip="Resets the timestamp counter to 0.")
    d.command("TimestampLatch", "GevTimestampControlReg", command_value=2, visibility="Expert",
              display="Timestamp Latch", tooltip="Latches the current timestamp counter into TimestampLatchValue.")
    d.command("TimestampReset", "GevTimestampControlReg", command_value=1, visibility="Expert",
              display="Timestamp Reset", tooltip="Resets the timestamp counter to 0.")
    d.int_reg("GevTimestampValueHighReg", 0x948, 0, access="RO", cachable="NoCache")
    d.int_reg("GevTimestampValueLowReg", 0x94C, 0, access="RO", cachable="NoCache")
    d.int_swiss_knife("GevTimestampValue", "(HIGH << 32) | LOW",
                      [("HIGH", "GevTimestampValueHighReg"), ("LOW", "GevTimestampValueLowReg")], ns="Standard",
                      visibility="Expert", display="Timestamp Value", tooltip="Latched value of the timestamp counter.")
    d.int_swiss_knife("TimestampLatchValue", "(HIGH << 32) | LOW",
                      [("HIGH", "GevTimestampValueHighReg"), ("LOW", "GevTimestampValueLowReg")], ns="Standard",
                      visibility="Expert", unit="ns", display="Timestamp Latch Value",
                      tooltip="Timestamp counter latched by TimestampLatch.")
    d.int_reg("GevCCPReg", 0xA00, 0)
    d.enumeration("GevCCP",
                  [("OpenAccess", 0, "No application holds the device."),
                   ("ExclusiveAccess", 1, "One application holds the device alone."),
                   ("ControlAccess", 2, "One application controls the device, others may read.")],
                  "GevCCPReg", visibility="Guru", display="Control Channel Privilege",
                  tooltip="Privilege of the application on the control channel.")
    d.integer("GevStreamChannelSelector", value=0, minimum=0, maximum=0,
              selected=["GevSCPHostPort", "GevSCPSFireTestPacket", "GevSCPSDoNotFragment", "GevSCPSPacketSize",
                        "GevSCPD", "GevSCDA"],
              visibility="Expert", display="Stream Channel Selector", tooltip="Selects the stream channel.")
    d.word(0xD00, 0)
    d.masked_reg("GevSCPHostPortReg", 0xD00, d.bit(0, 16))
    d.integer("GevSCPHostPort", "GevSCPHostPortReg", minimum=0, maximum=65535, inc=1, visibility="Guru",
              display="Stream Channel Host Port", tooltip="UDP port on the host that receives the stream.")
    d.word(0xD04, 0x40000000 | 1500)
    d.masked_reg("GevSCPSFireTestPacketReg", 0xD04, d.bit(31))
    d.boolean("GevSCPSFireTestPacket", "GevSCPSFireTestPacketReg", visibility="Guru",
              display="Fire Test Packet", tooltip="Sends one test packet of the stream channel packet size.")
    d.masked_reg("GevSCPSDoNotFragmentReg", 0xD04, d.bit(30))
    d.boolean("GevSCPSDoNotFragment", "GevSCPSDoNotFragmentReg", visibility="Guru",
              display="Do Not Fragment", tooltip="Sets the do-not-fragment bit of the stream packets.")
    d.masked_reg("GevSCPSPacketSizeReg", 0xD04, d.bit(0, 16))
    d.integer("GevSCPSPacketSize", "GevSCPSPacketSizeReg", minimum=576, maximum=9000, inc=4, unit="B",
              locked="TLParamsLocked", visibility="Expert", display="Packet Size",
              tooltip="Size of the stream packets, IP and UDP headers included.")
    d.int_reg("GevSCPDReg", 0xD08, 0)
    d.integer("GevSCPD", "GevSCPDReg", minimum=0, maximum=100000, inc=1, visibility="Expert",
              display="Packet Delay", tooltip="Delay between stream packets, in timestamp ticks.")
    d.int_reg("GevSCDAReg", 0xD18, 0)
    d.integer("GevSCDA", "GevSCDAReg", representation="IPV4Address", visibility="Guru",
              display="Stream Channel Destination Address", tooltip="IP address that receives the stream.")


def u3v_features(d):
    features = ["U3VVersionMajor", "U3VVersionMinor",
                "U3VMaxCommandTransferLength", "U3VMaxAcknowledgeTransferLength", "U3VCurrentSpeed",
                "U3VSIMaximumLeaderSize", "U3VSIMaximumTrailerSize"]
    d.category("USB3Vision", features, "USB3 Vision bootstrap registers.", "USB3 Vision", visibility="Expert")
    d.comment("USB3 Vision bootstrap registers (ABRM, SBRM at 0x10000, SIRM at 0x20000)")
    d.word(0x0, 0x00010000)
    d.masked_reg("GenCPVersionMajorReg", 0x0, d.bit(16, 16), access="RO")
    d.masked_reg("GenCPVersionMinorReg", 0x0, d.bit(0, 16), access="RO")
    d.integer("DeviceGenCPVersionMajor", "GenCPVersionMajorReg", visibility="Guru", display="GenCP Version Major",
              tooltip="Major version of the GenCP standard of the device.")
    d.integer("DeviceGenCPVersionMinor", "GenCPVersionMinorReg", visibility="Guru", display="GenCP Version Minor",
              tooltip="Minor version of the GenCP standard of the device.")
    d.int_reg("U3VMaximumResponseTimeReg", 0x1CC, 200, access="RO", unit="ms")
    d.int_reg("U3VHeartbeatTimeoutReg", 0x1E8, 3000, unit="ms")
    d.word(0x10000, 0x00010000)
    d.masked_reg("U3VVersionMajorReg", 0x10000, d.bit(16, 16), access="RO")
    d.masked_reg("U3VVersionMinorReg", 0x10000, d.bit(0, 16), access="RO")
    d.integer("U3VVersionMajor", "U3VVersionMajorReg", ns="Custom", visibility="Guru",
              display="U3V Version Major", tooltip="Major version of the USB3 Vision standard of the device.")
    d.integer("U3VVersionMinor", "U3VVersionMinorReg", ns="Custom", visibility="Guru",
              display="U3V Version Minor", tooltip="Minor version of the USB3 Vision standard of the device.")
    for name, address, value, tip in (
            ("U3VMaxCommandTransferLength", 0x10014, 1024, "Longest command the device accepts, in bytes."),
            ("U3VMaxAcknowledgeTransferLength", 0x10018, 1024, "Longest acknowledge the device sends, in bytes.")):
        d.int_reg(f"{name}Reg", address, value, access="RO")
        d.integer(name, f"{name}Reg", ns="Custom", unit="B", visibility="Guru", tooltip=tip)
    d.int_reg("U3VStreamChannelCountReg", 0x1001C, 1, access="RO")
    d.int_reg("U3VCurrentSpeedReg", 0x10040, 8, access="RO")
    d.enumeration("U3VCurrentSpeed",
                  [("LowSpeed", 1, "USB low speed."), ("FullSpeed", 2, "USB full speed."),
                   ("HighSpeed", 4, "USB high speed."), ("SuperSpeed", 8, "USB SuperSpeed.")],
                  "U3VCurrentSpeedReg", ns="Custom", visibility="Expert", display="Current Speed",
                  tooltip="Speed at which the device is connected.")
    for name, address, value, tip in (
            ("U3VSIMaximumLeaderSize", 0x20018, 256, "Largest leader of the stream, in bytes."),
            ("U3VSIMaximumTrailerSize", 0x2002C, 256, "Largest trailer of the stream, in bytes.")):
        d.int_reg(f"{name}Reg", address, value, access="RO")
        d.integer(name, f"{name}Reg", ns="Custom", unit="B", visibility="Guru", tooltip=tip)


def cxp_features(d, cam):
    features = ["CxpLinkConfigurationStatus", "CxpLinkConfigurationPreferred", "CxpLinkConfiguration",
                "CxpConnectionSelector", "CxpConnectionTestMode", "CxpConnectionTestErrorCount",
                "Image1StreamID", "CxpBootstrap"]
    d.category("CoaXPress", features, "CoaXPress link of the device.", "CoaXPress", visibility="Expert")
    boot = ["Standard", "Revision", "XmlManifestSize", "XmlManifestSelector", "XmlVersion", "XmlSchemaVersion",
            "Iidc2Address", "WidthAddress", "HeightAddress", "AcquisitionModeAddress", "AcquisitionStartAddress",
            "AcquisitionStopAddress", "PixelFormatAddress", "DeviceTapGeometryAddress", "Image1StreamIDAddress",
            "ConnectionReset", "DeviceConnectionID", "MasterHostConnectionID", "ControlPacketSizeMax",
            "StreamPacketSizeMax", "ConnectionConfig", "ConnectionConfigDefault", "TestMode",
            "TestErrorCountSelector", "TestErrorCount"]
    d.category("CxpBootstrap", boot, "CoaXPress bootstrap registers.", "CoaXPress Bootstrap", visibility="Guru")
    d.comment("CoaXPress bootstrap registers")
    major, minor, subminor = d.version
    values = [("Standard", 0x0, 0xC0A79AE5, "RO", "Tells that the device speaks CoaXPress."),
              ("Revision", 0x4, 0x00020000, "RO", "Revision of the CoaXPress standard of the device."),
              ("XmlManifestSize", 0x8, 1, "RO", "Number of description entries in the manifest."),
              ("XmlManifestSelector", 0xC, 0, "RW", "Selects the manifest entry."),
              ("XmlVersion", 0x10, (major << 16) | (minor << 8) | subminor, "RO", "Version of the description."),
              ("XmlSchemaVersion", 0x14, 0x00010100, "RO", "Schema version of the description."),
              ("Iidc2Address", 0x1C, 0, "RO", "Address of the IIDC2 register block; 0 without one."),
              ("WidthAddress", 0x3000, 0x30110, "RO", "Address of the Width register."),
              ("HeightAddress", 0x3004, 0x30114, "RO", "Address of the Height register."),
              ("AcquisitionModeAddress", 0x3008, 0x30800, "RO", "Address of the AcquisitionMode register."),
              ("AcquisitionStartAddress", 0x300C, 0x30804, "RO", "Address of the AcquisitionStart register."),
              ("AcquisitionStopAddress", 0x3010, 0x30808, "RO", "Address of the AcquisitionStop register."),
              ("PixelFormatAddress", 0x3014, 0x30120, "RO", "Address of the PixelFormat register."),
              ("DeviceTapGeometryAddress", 0x3018, 0x30130, "RO", "Address of the DeviceTapGeometry register."),
              ("Image1StreamIDAddress", 0x301C, 0x30134, "RO", "Address of the Image1StreamID register."),
              ("DeviceConnectionID", 0x4004, 0, "RO", "ID of the connection to which the host talks."),
              ("MasterHostConnectionID", 0x4008, 0, "RW", "ID of the host connection of the master link."),
              ("ControlPacketSizeMax", 0x400C, 1024, "RO", "Largest control packet of the device, in bytes."),
              ("StreamPacketSizeMax", 0x4010, 8192, "RW", "Largest stream packet the device sends, in bytes."),
              ("ConnectionConfig", 0x4014, cam["cxp_config"], "RW", "Connections and bit rate in use."),
              ("ConnectionConfigDefault", 0x4018, cam["cxp_config"], "RO", "Preferred connections and bit rate."),
              ("TestMode", 0x401C, 0, "RW", "Turns the test packets on the connections on or off."),
              ("TestErrorCountSelector", 0x4020, 0, "RW", "Selects the connection of TestErrorCount."),
              ("TestErrorCount", 0x4024, 0, "RW", "Errors found in the test packets of the connection.")]
    for name, address, value, access, tip in values:
        d.int_reg(f"{name}Reg", address, value, access=access)
        d.integer(name, f"{name}Reg", ns="Custom", visibility="Guru", tooltip=tip,
                  representation="HexNumber" if name.endswith("Address") or name == "Standard" else None)
    d.masked_reg("RevisionMajorReg", 0x4, d.bit(16, 16), access="RO")
    d.masked_reg("RevisionMinorReg", 0x4, d.bit(0, 16), access="RO")
    d.int_reg("ConnectionResetReg", 0x4000, 0, access="WO")
    d.command("ConnectionReset", "ConnectionResetReg", ns="Custom", visibility="Guru",
              tooltip="Resets the connections of the device.")
    d.int_reg("Image1StreamIDReg", 0x30134, 0, access="RO")
    d.integer("Image1StreamID", "Image1StreamIDReg", visibility="Guru", display="Image 1 Stream ID",
              tooltip="Stream ID of the image stream.")

    d.comment("CoaXPress link")
    d.enumeration("CxpLinkConfigurationStatus", CXP_ENTRIES, "ConnectionConfigReg", imposed="RO",
                  visibility="Expert", display="Link Configuration Status",
                  tooltip="Connections and bit rate of the link as the device runs it.")
    d.enumeration("CxpLinkConfigurationPreferred", CXP_ENTRIES, "ConnectionConfigDefaultReg", imposed="RO",
                  visibility="Expert", display="Link Configuration Preferred",
                  tooltip="Connections and bit rate that the device prefers.")
    d.enumeration("CxpLinkConfiguration", CXP_ENTRIES, "ConnectionConfigReg", locked="TLParamsLocked",
                  visibility="Expert", display="Link Configuration",
                  tooltip="Connections and bit rate that the link uses.")
    d.integer("CxpConnectionSelector", "TestErrorCountSelectorReg", minimum=0, maximum=0, inc=1,
              selected=["CxpConnectionTestErrorCount"], visibility="Expert", display="Connection Selector",
              tooltip="Selects the connection of the test error count.")
    d.enumeration("CxpConnectionTestMode", [("Off", 0, "No test packets."), ("Mode1", 1, "Test packets are sent.")],
                  "TestModeReg", visibility="Guru", display="Connection Test Mode",
                  tooltip="Sends test packets on the connections.")
    d.integer("CxpConnectionTestErrorCount", "TestErrorCountReg", visibility="Guru",
              display="Connection Test Error Count", tooltip="Errors found in the test packets.")


def camera_description(cam):
    kind = {TL_GIGE: "GigE Vision", TL_USB3: "USB3 Vision", TL_CXP: "CoaXPress"}[cam["tltype"]]
    ns = {TL_GIGE: "GEV", TL_USB3: "USB", TL_CXP: "None"}[cam["tltype"]]
    what = "3D profile camera" if cam["kind"] == "3d" else ("colour camera" if "BayerRG8" in cam["formats"]
                                                            else "monochrome camera")
    major, minor, subminor = (int(p) for p in cam["version"].split("."))
    d = Description(cam["model"], f"{kind} {what}, {cam['width']} x {cam['height']}", ns,
                    big_endian=cam["tltype"] == TL_GIGE, version=(major, minor, subminor))
    root = ["DeviceControl", "ImageFormatControl"]
    if cam["kind"] == "3d":
        root.append("Scan3dControl")
    root += ["AcquisitionControl", "AnalogControl", "DigitalIOControl", "ChunkDataControl", "UserSetControl",
             "TransportLayerControl"]
    d.category("Root", root, "Top of the feature tree.")
    device_control(d, cam)
    image_format_control(d, cam)
    if cam["kind"] == "3d":
        scan3d_control(d)
    acquisition_control(d, cam)
    analog_control(d, cam)
    digital_io_control(d)
    chunk_data_control(d, cam)
    user_set_control(d)
    transport_layer_control(d, cam)
    return d


# ---------------------------------------------------------------------------------------
# Frame-grabber description
# ---------------------------------------------------------------------------------------

def grabber_description(fg, cameras):
    # A frame grabber's port presents its integer registers big-endian.
    d = Description(fg["model"], "CoaXPress frame grabber with four links", "None", big_endian=True,
                    version=tuple(int(p) for p in fg["version"].split(".")))
    links = list(range(fg["links"]))
    d.category("Root", ["DeviceControl", "TransportLayerControl", "ImageFormatControl", "AcquisitionControl"],
               "Top of the feature tree.")

    d.category("DeviceControl",
               ["DeviceType", "DeviceVendorName", "DeviceModelName", "DeviceFamilyName", "DeviceManufacturerInfo",
                "DeviceVersion", "DeviceFirmwareVersion", "FirmwareVersionType", "DeviceSerialNumber",
                "DeviceUserID", "DeviceTLType", "DeviceTemperature", "DeviceReset"],
               "Information about the frame grabber.", "Device Control")
    d.comment("DeviceControl")
    d.integer("DeviceTypeValue", value=1, ns=None, visibility="Invisible", imposed="RO",
              tooltip="Fixed value of DeviceType.")
    d.enumeration("DeviceType", [("Receiver", 1, "The device receives image data.")], "DeviceTypeValue",
                  visibility="Expert", display="Device Type", tooltip="Returns the type of the device.")
    for name, address, value, display, tip, access in (
            ("DeviceVendorName", 0x4, VENDOR, "Vendor Name", "Name of the manufacturer of the frame grabber.", "RO"),
            ("DeviceModelName", 0x44, fg["model"], "Model Name", "Model of the frame grabber.", "RO"),
            ("DeviceFamilyName", 0x84, "ZT-FG", "Family Name", "Product family of the frame grabber.", "RO"),
            ("DeviceVersion", 0xC4, fg["version"], "Device Version", "Version of the frame grabber.", "RO"),
            ("DeviceManufacturerInfo", 0x104, "Virtual CoaXPress frame grabber", "Manufacturer Info",
             "Further information from the manufacturer.", "RO"),
            ("DeviceSerialNumber", 0x144, fg["serial"], "Serial Number", "Serial number of the frame grabber.", "RO"),
            ("DeviceUserID", 0x184, fg["user_name"], "User ID",
             "User-programmable name of the frame grabber; it is kept across runs.", "RW")):
        d.string_reg(name, address, 64, value, access=access, display=display, tooltip=tip)
    d.string_reg("DeviceFirmwareVersion", 0x30120, 32, fg["firmware"], display="Firmware Version",
                 tooltip="Version of the frame grabber firmware.")
    d.string_reg("FirmwareVersionType", 0x30100, 32, fg["firmware_type"], ns="Custom", visibility="Expert",
                 display="Firmware Version Type", tooltip="Variant of the firmware: the number of links it serves.")
    d.integer("DeviceTLTypeValue", value=8, ns=None, visibility="Invisible", imposed="RO",
              tooltip="Fixed value of DeviceTLType.")
    d.enumeration("DeviceTLType", [("CoaXPress", 8, "CoaXPress frame grabber.")], "DeviceTLTypeValue",
                  visibility="Expert", display="Device TL Type", tooltip="Transport layer type of the device.")
    d.int_reg("DeviceTemperatureReg", 0x30000, 52000, access="RO", sign="Signed", cachable="NoCache", polling=5000)
    d.converter("DeviceTemperatureConv", "DeviceTemperatureReg", "ROUND(FROM * 1000)", "TO / 1000")
    d.float("DeviceTemperature", "DeviceTemperatureConv", minimum=-40.0, maximum=125.0, unit="C", precision=1,
            visibility="Expert", imposed="RO", display="Device Temperature",
            tooltip="Temperature of the frame grabber, in degrees Celsius.")
    d.int_reg("DeviceResetReg", 0x30004, 0, access="WO")
    d.command("DeviceReset", "DeviceResetReg", visibility="Guru", display="Device Reset",
              tooltip="Resets the frame grabber.")

    link_selected = ["DeviceID", "LinkDeviceConnected", "ConnectedDeviceID", "CxpLinkConfigurationStatus",
                     "PortImageHeight", "PortTriggerSource", "PortTriggerSoftware"]
    d.category("TransportLayerControl",
               ["LinkSelector", "DeviceID", "LinkDeviceConnected", "ConnectedDeviceID", "CxpLinkConfigurationStatus",
                "StreamSelector", "StreamEnable"],
               "Links and streams of the frame grabber.", "Transport Layer Control")
    d.comment("TransportLayerControl: one camera port per link")
    link_index = ("LinkSelectorReg", 4, links)
    d.int_reg("LinkSelectorReg", 0x30800, 0)
    d.enumeration("LinkSelector", [(f"Link{n}", n, f"Camera port {n}.") for n in links], "LinkSelectorReg",
                  selected=link_selected, display="Link Selector",
                  tooltip="Selects the link (camera port); the number of entries is the number of ports.")
    d.string_reg("DeviceID", 0x31090, 64, "", index=("LinkSelectorReg", 64, {n: "Not Connected" for n in links}),
                 display="Device ID", tooltip="Device ID of the camera found on the selected link.")
    d.int_reg("LinkDeviceConnectedReg", 0x31020, 0, access="RO", cachable="NoCache", index=link_index)
    d.boolean("LinkDeviceConnected", "LinkDeviceConnectedReg", ns="Custom", display="Link Device Connected",
              tooltip="A camera on the selected link is open.")
    d.string_reg("ConnectedDeviceID", 0x30830, 64, "",
                 index=("LinkSelectorReg", 64, {n: "Not Connected" for n in links}), ns="Custom",
                 display="Connected Device ID",
                 tooltip="Device ID of the camera open on the selected link, or Not Connected.")
    statuses = {n: 0 for n in links}
    for n, _ in enumerate(cameras):
        statuses[n] = cameras[n]["cxp_config"]
    d.int_reg("CxpLinkConfigurationStatusReg", 0x30AC0, statuses, access="RO", index=link_index)
    d.enumeration("CxpLinkConfigurationStatus",
                  [("None", 0, "No camera is connected.")] + CXP_ENTRIES, "CxpLinkConfigurationStatusReg",
                  visibility="Expert", display="Link Configuration Status",
                  tooltip="Connections and bit rate found on the selected link.")
    streams = list(range(fg["streams"]))
    d.int_reg("StreamSelectorReg", 0x30804, 0)
    d.enumeration("StreamSelector", [(f"Stream{n}", n, f"Stream {n}.") for n in streams], "StreamSelectorReg",
                  selected=["StreamEnable"], display="Stream Selector",
                  tooltip="Selects the stream; the number of entries is the number of cameras open at once.")
    d.int_reg("StreamEnableReg", 0x30A80, 1, index=("StreamSelectorReg", 4, streams))
    d.boolean("StreamEnable", "StreamEnableReg", ns="Custom", visibility="Expert", display="Stream Enable",
              tooltip="The selected stream takes image data.")

    d.category("ImageFormatControl", ["PortImageHeight"], "Image geometry kept by the frame grabber.",
               "Image Format Control")
    d.comment("ImageFormatControl")
    d.int_reg("PortImageHeightReg", 0x30980, 1024, index=link_index)
    d.integer("PortImageHeight", "PortImageHeightReg", minimum=1, maximum=65535, inc=1, unit="px", ns="Custom",
              display="Port Image Height",
              tooltip="Frame height used for a camera on the selected link that reports no height of its own.")

    d.category("AcquisitionControl",
               ["PortTriggerSource", "PortTriggerSoftware", "LinkTriggerSelector", "LinkTriggerSource",
                "LinkTriggerSoftware", "SharedTriggerSelector", "SharedTriggerSource", "SharedTriggerSoftware",
                "TriggerInputSelector", "TriggerInputSoftware"],
               "Routing of trigger commands to the cameras.", "Acquisition Control")
    d.comment("AcquisitionControl: trigger routing")
    shared = [(f"SharedTrigger{g}", 0x30 + g, f"Follows shared trigger {g}.") for g in range(4)]
    inputs = [(f"TriggerInput{n}", 0x80 + n, f"Follows trigger input {n}.") for n in range(16)]
    software = [("Software", 0x50, "Follows the software command of this selector.")]
    off = [("Off", 255, "Nothing triggers.")]
    d.int_reg("PortTriggerSourceReg", 0x309E0, 255, index=link_index)
    d.enumeration("PortTriggerSource", off + software + shared + inputs, "PortTriggerSourceReg",
                  ns="Custom", display="Port Trigger Source",
                  tooltip="Source of the frame trigger sent to the camera on the selected link while its "
                          "TriggerMode is Off; Off lets the camera run free.")
    d.int_reg("PortTriggerSoftwareReg", 0x30A40, 0, access="WO", index=link_index)
    d.command("PortTriggerSoftware", "PortTriggerSoftwareReg", ns="Custom", display="Port Trigger Software",
              tooltip="Triggers the camera on the selected link when PortTriggerSource is Software.")
    d.int_reg("LinkTriggerSelectorReg", 0x30808, 0)
    d.enumeration("LinkTriggerSelector",
                  [(f"LinkTrigger{n}", n, f"CoaXPress link trigger {n}, seen by the cameras as TriggerSource "
                                          f"LinkTrigger{n}.") for n in range(4)],
                  "LinkTriggerSelectorReg", selected=["LinkTriggerSource", "LinkTriggerSoftware"], ns="Custom",
                  display="Link Trigger Selector", tooltip="Selects the link trigger to configure.")
    link_trigger_index = ("LinkTriggerSelectorReg", 4, [0, 1, 2, 3])
    d.int_reg("LinkTriggerSourceReg", 0x312A0, 255, index=link_trigger_index)
    d.enumeration("LinkTriggerSource", off + software + shared + inputs, "LinkTriggerSourceReg", ns="Custom",
                  display="Link Trigger Source", tooltip="Source of the selected link trigger; it goes to every camera.")
    d.int_reg("LinkTriggerSoftwareReg", 0x31250, 0, access="WO", index=link_trigger_index)
    d.command("LinkTriggerSoftware", "LinkTriggerSoftwareReg", ns="Custom", display="Link Trigger Software",
              tooltip="Sends the selected link trigger when LinkTriggerSource is Software.")
    d.int_reg("SharedTriggerSelectorReg", 0x3080C, 0)
    d.enumeration("SharedTriggerSelector", [(f"SharedTrigger{g}", g, f"Shared trigger {g}.") for g in range(4)],
                  "SharedTriggerSelectorReg", selected=["SharedTriggerSource", "SharedTriggerSoftware"], ns="Custom",
                  display="Shared Trigger Selector", tooltip="Selects the shared trigger to configure.")
    shared_index = ("SharedTriggerSelectorReg", 4, [0, 1, 2, 3])
    d.int_reg("SharedTriggerSourceReg", 0x50000, 255, index=shared_index)
    d.enumeration("SharedTriggerSource",
                  off + software + [(f"TriggerInput{n}", 0xC0 + n, f"Follows trigger input {n}.") for n in range(16)],
                  "SharedTriggerSourceReg", ns="Custom", display="Shared Trigger Source",
                  tooltip="Source of the selected shared trigger, which ports and link triggers may follow.")
    d.int_reg("SharedTriggerSoftwareReg", 0x50080, 0, access="WO", index=shared_index)
    d.command("SharedTriggerSoftware", "SharedTriggerSoftwareReg", ns="Custom", display="Shared Trigger Software",
              tooltip="Fires the selected shared trigger when SharedTriggerSource is Software.")
    d.int_reg("TriggerInputSelectorReg", 0x30810, 0)
    d.enumeration("TriggerInputSelector", [(f"TriggerInput{n}", n, f"Trigger input {n}.") for n in range(16)],
                  "TriggerInputSelectorReg", selected=["TriggerInputSoftware"], ns="Custom",
                  display="Trigger Input Selector", tooltip="Selects the trigger input.")
    d.int_reg("TriggerInputSoftwareReg", 0x50130, 0, access="WO", index=("TriggerInputSelectorReg", 4, list(range(16))))
    d.command("TriggerInputSoftware", "TriggerInputSoftwareReg", ns="Custom", display="Trigger Input Software",
              tooltip="Acts as an edge on the selected trigger input.")
    return d


# ---------------------------------------------------------------------------------------
# INI files
# ---------------------------------------------------------------------------------------

def hexnum(value):
    return f"{value:X}"


def camera_ini(cameras, fg):
    out = ["[Global]", "Version=1", ""]
    for cam in cameras:
        out.append(f"[{cam['serial']}]")
        keys = [("bIsOffLine", "0"), ("bIsConnect", "0"), ("nTLayerType", hexnum(cam["tltype"])),
                ("nDevTypeInfo", "0")]
        if cam["tltype"] == TL_GIGE:
            keys += [("nMajorVer", "2"), ("nMinorVer", "0"),
                     ("nMacAddrHigh", hexnum(cam["mac"][0])), ("nMacAddrLow", hexnum(cam["mac"][1])),
                     ("nIpCfgOption", "7"), ("nIpCfgCurrent", "4"), ("nCurrentIp", hexnum(cam["ip"])),
                     ("nCurrentSubNetMask", "FFFF0000"), ("nDefultGateWay", "0"), ("nNetExport", "0"),
                     ("chManufacturerName", VENDOR), ("chModelName", cam["model"]),
                     ("chDeviceVersion", cam["version"]), ("chManufacturerSpecificInfo", cam["info"]),
                     ("chSerialNumber", cam["serial"]), ("chUserDefinedName", cam["user_name"])]
        elif cam["tltype"] == TL_USB3:
            usb = cam["usb"]
            keys += [("nMajorVer", "1"), ("nMinorVer", "0"), ("idVendor", hexnum(usb["vid"])),
                     ("nbcdUSB", hexnum(usb["bcd"])), ("nDeviceAddress", hexnum(usb["address"])),
                     ("nDeviceNumber", hexnum(usb["number"])), ("CrtlInEndPoint", "81"),
                     ("CrtlOutEndPoint", "1"), ("EventEndPoint", "82"), ("StreamEndPoint", "83"),
                     ("chDeviceGUID", usb["guid"]), ("chFamilyName", cam["family"]),
                     ("chManufacturerName", VENDOR), ("chVendorName", VENDOR), ("chModelName", cam["model"]),
                     ("chDeviceVersion", cam["version"]), ("chSerialNumber", cam["serial"]),
                     ("chUserDefinedName", cam["user_name"])]
        else:
            keys += [("nMajorVer", "2"), ("nMinorVer", "0"), ("chInterfaceID", fg["interface_id"]),
                     ("chVendorName", VENDOR), ("chModelName", cam["model"]), ("chManufacturerInfo", cam["info"]),
                     ("chDeviceVersion", cam["version"]), ("chSerialNumber", cam["serial"]),
                     ("chUserDefinedName", cam["user_name"]), ("chDeviceID", cam["device_id"])]
        out += [f"{k}={v}" for k, v in keys]
        out.append("")
    return "\n".join(out)


def grabber_ini(fg):
    keys = [("bIsOffLine", "0"), ("chInterfaceID", fg["interface_id"]), ("chSerialNumber", fg["serial"]),
            ("chModelName", fg["model"]), ("chManufacturer", VENDOR), ("chDeviceVersion", fg["version"]),
            ("chUserDefinedName", fg["user_name"]), ("nTLayerType", "8")]
    return "\n".join(["[Global]", "Version=1", "", f"[{fg['serial']}]"] + [f"{k}={v}" for k, v in keys] + [""])


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    camera_base = os.path.join(HERE, "VirtualCamera")
    grabber_base = os.path.join(HERE, "VirtualFrameGrabber")
    cxp_cameras = [c for c in CAMERAS if c["tltype"] == TL_CXP]
    write(os.path.join(camera_base, "VirtualCameraConfig.ini"), camera_ini(CAMERAS, GRABBER))
    write(os.path.join(grabber_base, "VirtualFrameGrabberConfig.ini"), grabber_ini(GRABBER))
    for cam in CAMERAS:
        d = camera_description(cam)
        folder = os.path.join(camera_base, "Cameras", cam["serial"])
        write(os.path.join(folder, f"{cam['model']}.xml"), d.xml())
        write(os.path.join(folder, f"{cam['model']}_regfile.dat"), d.int_reg_file())
        write(os.path.join(folder, f"{cam['model']}_strRegFile.dat"), d.str_reg_file())
    d = grabber_description(GRABBER, cxp_cameras)
    folder = os.path.join(grabber_base, "FrameGrabber", GRABBER["serial"])
    write(os.path.join(folder, f"{GRABBER['model']}.xml"), d.xml())
    # The grabber keeps each register word as its bytes lie in the port, so
    # its file holds every value with its four bytes reversed.
    write(os.path.join(folder, f"{GRABBER['model']}_regfile.dat"), d.int_reg_file(byte_reversed=True))
    write(os.path.join(folder, f"{GRABBER['model']}_strRegFile.dat"), d.str_reg_file())


if __name__ == "__main__":
    main()
